/*
 * Fills a WorldSpec from a text of sections with key = value lines. Each section header swaps in a
 * map of setters that hold references into the spec, so a key line writes straight to its field
 * and the parser itself knows no field names. The first bad line ends the parse with its number in
 * the error, and the spec is then only partly filled. LoadWorldSpecFromEnvironment chooses between
 * a file and the demo world and afterwards lets two environment variables override single fields.
 */
#include "Config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace vadrel::sim {

namespace {

// The carriage return is in the set so that files with Windows line ends read the same. A text of
// blanks alone has no first character to find, which is why it is answered before the end is
// looked up.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A value in double quotes keeps its spaces (a separator of one blank).
std::string Unquote(const std::string& s) {
    // The length test keeps a lone quote as it is; without it that one character would count as
    // both the opening and the closing quote.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// Accepts a number only if it uses up the whole text, and leaves value untouched on failure.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise be
    // taken for a new one.
    errno = 0;
    // Base 0 lets the prefix decide: 0x10 is 16 and 10 is 10, but 010 is octal and gives 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // A leading minus is refused by hand because strtoull accepts it and wraps the result to a
    // huge positive number.
    if (errno != 0 || *end != '\0' || text[0] == '-') {
        return false;
    }
    value = v;
    return true;
}

// The result is never negative, so the range checks of most setters need only an upper limit.
bool ParseInt(const std::string& text, int& value) {
    uint64_t v = 0;
    if (!ParseUnsigned(text, v) || v > 0x7FFFFFFF) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// A count that may be "never".
bool ParseCountOrNever(const std::string& text, int& value) {
    // The word is the only way to get kNever from the spec where that value is negative, since
    // ParseInt takes no sign.
    if (text == "never") {
        value = kNever;
        return true;
    }
    return ParseInt(text, value);
}

bool ParseBool(const std::string& text, bool& value) {
    if (text == "1" || text == "yes" || text == "true" || text == "on") {
        value = true;
        return true;
    }
    if (text == "0" || text == "no" || text == "false" || text == "off") {
        value = false;
        return true;
    }
    return false;
}

// "5" means call 5 alone and "5+" means call 5 with the onwards mark. The mark is cleared first,
// so a later line without the plus fully replaces an earlier one with it.
bool ParseCallFault(const std::string& text, CallFault& fault) {
    std::string t = text;
    fault.onwards = false;
    if (!t.empty() && t.back() == '+') {
        fault.onwards = true;
        t.pop_back();
    }
    return ParseUnsigned(t, fault.call);
}

// "3.01.02" (major.minor.build) or a number such as 0x030102.
bool ParseVersion(const std::string& text, uint32_t& version) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4) {
        if (a > 255 || b > 255 || c > 255 || d > 255) {
            return false;
        }
        version = (a << 24) | (b << 16) | (c << 8) | d;
        return true;
    }
    // The four part form is tried first; a text of three parts stops there with a count of 3 and
    // ends up here. The parts are read as decimal, so "3.01.02" gives 0x030102.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) == 3) {
        if (a > 255 || b > 255 || c > 255) {
            return false;
        }
        version = (a << 16) | (b << 8) | c;
        return true;
    }
    uint64_t v = 0;
    // Two parts such as "3.1" match neither form above and fail here too, because the dot isn't
    // part of a number.
    if (!ParseUnsigned(text, v) || v > 0xFFFFFFFFu) {
        return false;
    }
    version = static_cast<uint32_t>(v);
    return true;
}

using Setter = std::function<bool(const std::string&)>;

// Binds each key to a field of this one device. The setters keep references, so the map may be
// used only while the device stays at its address. The small helpers receive the field as a
// reference, so what their inner lambdas capture is the device's own member and not a local copy.
std::map<std::string, Setter> DeviceKeys(DeviceSpec& d) {
    auto str = [](std::string& field) {
        return [&field](const std::string& v) {
            field = v;
            return true;
        };
    };
    auto num = [](int& field) {
        return [&field](const std::string& v) { return ParseInt(v, field); };
    };
    auto never = [](int& field) {
        return [&field](const std::string& v) { return ParseCountOrNever(v, field); };
    };
    auto flag = [](bool& field) {
        return [&field](const std::string& v) { return ParseBool(v, field); };
    };
    // The wider number is checked before it is narrowed, so a value over 32 bits is refused and
    // not cut off, and the field keeps its old value.
    auto u32 = [](uint32_t& field) {
        return [&field](const std::string& v) {
            uint64_t x = 0;
            if (!ParseUnsigned(v, x) || x > 0xFFFFFFFFu) {
                return false;
            }
            field = static_cast<uint32_t>(x);
            return true;
        };
    };
    auto call = [](CallFault& field) {
        return [&field](const std::string& v) { return ParseCallFault(v, field); };
    };
    auto line = [](int& field) {
        // Allows 0 to 15. ParseInt stores the number before the limit is tested, so a refused
        // value is already in the field; this does no harm to the parse because it ends there. The
        // other setters that test a field after ParseInt work the same way.
        return [&field](const std::string& v) { return ParseInt(v, field) && field < 16; };
    };
    return {
        {"name", str(d.name)},
        {"separator", str(d.separator)},
        {"serial", str(d.serial)},
        {"kind",
         [&d](const std::string& v) {
             if (v != "dual" && v != "single" && v != "foreign") {
                 return false;
             }
             // Two flags come from one word: "foreign" sets both of them, "dual" only dualChannel,
             // and "single" clears both.
             d.dualChannel = v != "single";
             d.foreign = v == "foreign";
             return true;
         }},
        {"vendor_id",
         [&d](const std::string& v) {
             uint64_t x = 0;
             if (!ParseUnsigned(v, x) || x > 0xFFFF) {
                 return false;
             }
             d.vendorId = static_cast<uint16_t>(x);
             return true;
         }},
        {"product_id",
         [&d](const std::string& v) {
             uint64_t x = 0;
             // Zero is refused here although it is accepted for the vendor id.
             if (!ParseUnsigned(v, x) || x == 0 || x > 0xFFFF) {
                 return false;
             }
             d.productId = static_cast<uint16_t>(x);
             return true;
         }},
        {"line_reset", line(d.resetLine)},
        {"line_cs_mmc", line(d.csMmcLine)},
        {"line_cs_dsp", line(d.csDspLine)},
        {"line_cs_nor", line(d.csNorLine)},
        {"line_ready", line(d.readyLine)},
        {"dsp_files",
         [&d](const std::string& v) {
             d.dspFiles = v;
             // Naming files switches the demo files off, and an empty value switches them on. As
             // dsp_demo writes the same flag, the later of the two lines wins.
             d.demoFiles = v.empty();
             return true;
         }},
        {"dsp_demo", flag(d.demoFiles)},
        {"dsp_version", [&d](const std::string& v) { return ParseVersion(v, d.dspVersion); }},
        {"dsp_memory_size", u32(d.memorySize)},
        {"dsp_first_number", u32(d.firstNumber)},
        {"dsp_busy", num(d.busyBytes)},
        {"dsp_block_busy", num(d.blockBusyBytes)},
        {"dsp_erase_busy", num(d.eraseBusyBytes)},
        {"clip_broken_sizes", num(d.clipBrokenSizes)},
        {"record_picture", str(d.recordPicture)},
        {"record_clip", str(d.recordClip)},
        {"nor_type",
         [&d](const std::string& v) {
             return ParseInt(v, d.norType) && d.norType >= 1 && d.norType <= 8;
         }},
        {"nor_file", str(d.norFile)},
        {"nor_busy", num(d.norBusyPolls)},
        {"destmemory", num(d.destMemory)},
        {"card_image", str(d.cardImage)},
        {"card_slot", str(d.cardSlot)},
        {"card_taac",
         [&d](const std::string& v) { return ParseInt(v, d.cardTaac) && d.cardTaac < 256; }},
        {"card_nsac",
         [&d](const std::string& v) { return ParseInt(v, d.cardNsac) && d.cardNsac < 256; }},
        {"card_ncr",
         [&d](const std::string& v) { return ParseInt(v, d.cardNcr) && d.cardNcr <= 8; }},
        {"card_read_gap", num(d.cardReadGap)},
        {"card_op_cond_polls", num(d.cardOpCondPolls)},
        {"card_write_busy", num(d.cardWriteBusy)},
        {"card_kind",
         [&d](const std::string& v) {
             d.cardKind = v;
             // The comparison is exact, so upper case names are refused.
             return v == "mmc" || v == "sd1" || v == "sd2" || v == "sdhc" || v == "sdxc";
         }},
        {"card_token_late_bits",
         [&d](const std::string& v) {
             // At most 7, which keeps the delay below one whole byte.
             return ParseInt(v, d.cardTokenLateBits) && d.cardTokenLateBits >= 0 &&
                    d.cardTokenLateBits <= 7;
         }},
        {"card_stop_busy", num(d.cardStopBusy)},
        {"card_access_us", num(d.cardAccessUs)},
        {"fault_ready", never(d.readyFromPoll)},
        {"fault_version_header", num(d.wrongVersionHeaders)},
        {"fault_no_token",
         [&d](const std::string& v) {
             // Splits at commas, trims each item and skips empty ones, so "a, b,,c" adds three.
             // Items are added to those already there, so a repeated key extends the list where
             // other keys replace their value.
             std::stringstream list(v);
             std::string item;
             while (std::getline(list, item, ',')) {
                 item = Trim(item);
                 if (!item.empty()) {
                     d.noTokenCommands.insert(item);
                 }
             }
             return true;
         }},
        {"fault_erase_forever", flag(d.eraseForever)},
        {"fault_list_no_end", flag(d.listNoEnd)},
        {"fault_ready_low_deselected", flag(d.readyLowDeselected)},
        {"fault_card_cmd0", never(d.cardCmd0Attempt)},
        {"fault_card_busy", flag(d.cardBusyForever)},
        {"fault_card_op_cond", flag(d.cardOpCondNever)},
        {"fault_card_refuse_write", flag(d.cardRefuseWrite)},
        {"fault_card_write_from",
         [&d](const std::string& v) {
             // The smallest value is 1, so 0 can't be used to switch the fault off; leaving the
             // key out does that.
             return ParseInt(v, d.cardWriteFailFrom) && d.cardWriteFailFrom >= 1;
         }},
        {"fault_card_read_flip",
         [&d](const std::string& v) { return ParseInt(v, d.cardReadFlip) && d.cardReadFlip >= 1; }},
        {"fault_card_write_flip",
         [&d](const std::string& v) {
             return ParseInt(v, d.cardWriteFlip) && d.cardWriteFlip >= 1;
         }},
        {"fault_short_write", call(d.shortWrite)},
        {"fault_no_read_data", call(d.noReadData)},
        {"fault_late_read", call(d.lateRead)},
        {"fault_late_read_min", u32(d.lateReadMinLength)},
        {"fault_ee_program", flag(d.eeProgramFails)},
        {"fault_ee_read", flag(d.eeReadFails)},
        {"fault_cycle_port", flag(d.cyclePortFails)},
        {"fault_eeprom_foreign", flag(d.eepromForeignByte)},
        {"fault_usb_access", flag(d.usbAccessDenied)},
        {"unplug_at",
         [&d](const std::string& v) { return ParseUnsigned(v, d.unplugAt) && d.unplugAt >= 1; }},
        {"present", str(d.presentFile)},
        {"fault_record",
         [&d](const std::string& v) {
             if (v != "invalid" && v != "erased" && v != "none") {
                 return false;
             }
             // "none" is stored as an empty text, which lets a later line take back an earlier
             // fault.
             d.recordFault = v == "none" ? "" : v;
             return true;
         }},
    };
}

// The counterpart for the [sim] section, with setters that refer to the world itself. The world
// doesn't move while its text is parsed, so these references hold however many devices are added.
std::map<std::string, Setter> SimKeys(WorldSpec& w) {
    return {
        {"library_version",
         [&w](const std::string& v) { return ParseVersion(v, w.libraryVersion); }},
        {"timed", [&w](const std::string& v) { return ParseBool(v, w.timed); }},
        {"usb_latency_us",
         [&w](const std::string& v) {
             uint64_t x = 0;
             // The limit is ten million, which is ten seconds in microseconds.
             if (!ParseUnsigned(v, x) || x > 10000000) {
                 return false;
             }
             w.usbLatencyUs = static_cast<uint32_t>(x);
             return true;
         }},
        {"usb_write_us",
         [&w](const std::string& v) {
             uint64_t x = 0;
             if (!ParseUnsigned(v, x) || x > 10000000) {
                 return false;
             }
             w.usbWriteUs = static_cast<uint32_t>(x);
             return true;
         }},
        {"trace",
         [&w](const std::string& v) {
             w.tracePath = v;
             return true;
         }},
        {"wire",
         [&w](const std::string& v) {
             w.wirePath = v;
             return true;
         }},
    };
}

} // namespace

bool ParseWorldSpec(const std::string& text, WorldSpec& spec, std::string& error) {
    // Starts from the defaults, so nothing from an earlier use of the object survives, even when
    // the text turns out to be bad.
    spec = WorldSpec();
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    std::map<std::string, Setter> keys;
    bool inSection = false;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string line = Trim(raw);
        // Comments are recognised only at the start of a line; a # further on belongs to the
        // value.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // A line with just the opening bracket also fails here, so at least two characters are
            // left for the substr below.
            if (line.back() != ']') {
                error = "line " + std::to_string(lineNumber) + ": unterminated section";
                return false;
            }
            std::string section = Trim(line.substr(1, line.size() - 2));
            if (section == "sim") {
                // A second [sim] section goes on with the same world, whereas each [device] header
                // adds a new device.
                keys = SimKeys(spec);
            } else if (section == "device") {
                // The setters refer into this element; they are replaced
                // before the next section can move it.
                spec.devices.emplace_back();
                keys = DeviceKeys(spec.devices.back());
            } else {
                error =
                    "line " + std::to_string(lineNumber) + ": unknown section [" + section + "]";
                return false;
            }
            inSection = true;
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos || !inSection) {
            error =
                "line " + std::to_string(lineNumber) + ": expected key = value inside a section";
            return false;
        }
        std::string key = Trim(line.substr(0, eq));
        // The order matters: blanks around the quotes go first, then the quotes, so separator = "
        // " ends up as one blank.
        std::string value = Unquote(Trim(line.substr(eq + 1)));
        auto it = keys.find(key);
        if (it == keys.end()) {
            error = "line " + std::to_string(lineNumber) + ": unknown key '" + key + "'";
            return false;
        }
        // The setter both checks and stores. For keys that occur twice, the later line is applied
        // on top of the earlier.
        if (!it->second(value)) {
            error = "line " + std::to_string(lineNumber) + ": bad value '" + value + "' for " + key;
            return false;
        }
    }
    return true;
}

// One device with nothing but default values, so the simulation has something to connect to
// without a file.
WorldSpec DemoWorldSpec() {
    WorldSpec spec;
    spec.devices.emplace_back();
    return spec;
}

bool LoadWorldSpecFromEnvironment(WorldSpec& spec, std::string& error) {
    const char* path = std::getenv("VADREL_SIM_CONFIG");
    // A variable that is set but empty counts as not set.
    if (path == nullptr || *path == '\0') {
        spec = DemoWorldSpec();
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            error = std::string("cannot read ") + path;
            return false;
        }
        std::stringstream text;
        // Reads the file as a whole; being opened as binary it may still contain carriage returns,
        // which Trim removes.
        text << file.rdbuf();
        if (!ParseWorldSpec(text.str(), spec, error)) {
            error = std::string(path) + ": " + error;
            return false;
        }
    }
    // The overrides come last because parsing resets the spec and would wipe them out. They apply
    // to the demo world too.
    if (const char* trace = std::getenv("VADREL_SIM_TRACE"); trace != nullptr && *trace != '\0') {
        spec.tracePath = trace;
    }
    if (const char* timed = std::getenv("VADREL_SIM_TIMED"); timed != nullptr && *timed != '\0') {
        // Only the exact text 0 switches timing off and other non-empty text switches it on; the
        // words of ParseBool aren't used here.
        spec.timed = std::string(timed) != "0";
    }
    return true;
}

} // namespace vadrel::sim
