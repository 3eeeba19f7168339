// Drives a running Windows program from outside, as a user's clicks would:
//
//   window-driver wait TITLE SECONDS        until a top-level window TITLE shows
//   window-driver click TITLE TEXT [SECONDS]
//                                           clicks the button labelled TEXT in
//                                           it once it is enabled (default 30 s)
//   window-driver text TITLE TEXT SECONDS   until a control of it shows TEXT
//   window-driver close TITLE               asks the window to close
//
// A TITLE ending in "*" names every top-level window whose title begins with
// the text before it (a window that puts changing details in its title).
// Exit status 0 when done, 1 when the window or control was not found in
// time, 2 for a wrong command line. Texts are UTF-8.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::wstring Wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(length > 0 ? static_cast<size_t>(length) : 1u, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], length);
    out.resize(out.size() - 1);
    return out;
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 511);
    return text;
}

struct Search {
    std::wstring text;
    const wchar_t* className; // null: any
    HWND found = nullptr;
};

BOOL CALLBACK MatchChild(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 63);
    if (TextOf(window) == search->text &&
        (search->className == nullptr || lstrcmpiW(className, search->className) == 0)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct TopSearch {
    std::wstring title;
    bool prefix;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTop(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<TopSearch*>(data);
    const std::wstring text = TextOf(window);
    if (search->prefix ? text.compare(0, search->title.size(), search->title) == 0
                       : text == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND Top(const std::wstring& title) {
    TopSearch search{title, !title.empty() && title.back() == L'*'};
    if (search.prefix)
        search.title.pop_back();
    EnumWindows(MatchTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Child(HWND top, const std::wstring& text, const wchar_t* className) {
    Search search{text, className};
    EnumChildWindows(top, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls `find` until it gives a window or the time is up.
template <typename Find> HWND WaitFor(Find find, double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        if (HWND window = find())
            return window;
        if (std::chrono::steady_clock::now() >= until)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string command = argv[1];
    const std::wstring title = Wide(argv[2]);
    auto top = [&] { return Top(title); };
    if (command == "wait" && argc == 4)
        return WaitFor(top, std::atof(argv[3])) ? 0 : 1;
    HWND window = WaitFor(top, 5);
    if (window == nullptr) {
        std::fprintf(stderr, "window-driver: no window \"%s\"\n", argv[2]);
        return 1;
    }
    if (command == "click" && (argc == 4 || argc == 5)) {
        const std::wstring text = Wide(argv[3]);
        HWND button = WaitFor(
            [&] {
                HWND found = Child(window, text, L"Button");
                return found != nullptr && IsWindowEnabled(found) ? found : nullptr;
            },
            argc == 5 ? std::atof(argv[4]) : 30);
        if (button == nullptr) {
            std::fprintf(stderr, "window-driver: no usable button \"%s\"\n", argv[3]);
            return 1;
        }
        SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "text" && argc == 5) {
        const std::wstring text = Wide(argv[3]);
        return WaitFor([&] { return Child(window, text, nullptr); }, std::atof(argv[4])) ? 0 : 1;
    }
    if (command == "close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    return 2;
}
