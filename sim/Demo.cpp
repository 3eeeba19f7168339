#include "Demo.h"

// The generated files are pulled into read-only data by the assembler; the
// symbols stay hidden so that the library exports nothing but its entry points.
#ifdef _WIN32
// A DLL exports only what is marked for export: the symbols need no hiding.
#define VADREL_SIM_EMBED(sym, file)                                                                \
    __asm__(".section .rdata,\"dr\"\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" file     \
            "\"\n.global " #sym "_end\n" #sym "_end:\n.text\n");
#else
#define VADREL_SIM_EMBED(sym, file)                                                                \
    __asm__(".section .rodata\n.balign 16\n.global " #sym "\n.hidden " #sym "\n" #sym              \
            ":\n.incbin \"" file "\"\n.global " #sym "_end\n.hidden " #sym "_end\n" #sym           \
            "_end:\n.previous\n");
#endif

VADREL_SIM_EMBED(vadrel_sim_demo_pic1, VADREL_SIM_DEMO_DIR "/pic1.jpg")
VADREL_SIM_EMBED(vadrel_sim_demo_pic2, VADREL_SIM_DEMO_DIR "/pic2.jpg")
VADREL_SIM_EMBED(vadrel_sim_demo_pic3, VADREL_SIM_DEMO_DIR "/pic3.jpg")
VADREL_SIM_EMBED(vadrel_sim_demo_clip, VADREL_SIM_DEMO_DIR "/clip.avi")

extern "C" {
extern const uint8_t vadrel_sim_demo_pic1[], vadrel_sim_demo_pic1_end[];
extern const uint8_t vadrel_sim_demo_pic2[], vadrel_sim_demo_pic2_end[];
extern const uint8_t vadrel_sim_demo_pic3[], vadrel_sim_demo_pic3_end[];
extern const uint8_t vadrel_sim_demo_clip[], vadrel_sim_demo_clip_end[];
}

namespace vadrel::sim {

std::vector<DemoFile> DemoFiles() {
    auto file = [](const char* name, const uint8_t* begin, const uint8_t* end) {
        return DemoFile{name, begin, static_cast<size_t>(end - begin)};
    };
    return {
        file("0001_20060921_140509.jpg", vadrel_sim_demo_pic1, vadrel_sim_demo_pic1_end),
        file("0002_20060921_140731.jpg", vadrel_sim_demo_pic2, vadrel_sim_demo_pic2_end),
        file("0003_20061102_091500.jpg", vadrel_sim_demo_pic3, vadrel_sim_demo_pic3_end),
        file("0004_20061102_091622.avi", vadrel_sim_demo_clip, vadrel_sim_demo_clip_end),
    };
}

} // namespace vadrel::sim
