// Arbitrary contents of a language file, read as the program reads res/lang_*.lng, then
// looked up.
#include "language.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cm::LanguageTable table;
    table.LoadFromText(std::string_view(reinterpret_cast<const char *>(data), size));
    std::string text;
    table.LookupText("IDS_WORD_LAUNCHER_TRAY_OPEN", text);
    table.LookupText("", text);
    return 0;
}
