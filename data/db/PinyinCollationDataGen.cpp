// Writes the pinyin collator, built from its rules, as ICU's binary image into a C++ source: the
// program then opens it in a fraction of a millisecond where building it takes a tenth of a second
// and more in every process that sorts by pinyin.
//   pellor_pinyin_collation_gen OUT.inc
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <unicode/uversion.h>

#include "data/db/PinyinRules.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pellor_pinyin_collation_gen OUT.inc\n");
        return 2;
    }
    try {
        const pellor::Collator collator = pellor::BuildChineseCollator();
        UErrorCode status = U_ZERO_ERROR;
        const int32_t size = ucol_cloneBinary(collator.get(), nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            throw pellor::CollationError(std::string("cannot measure the collator's image: ") +
                                         u_errorName(status));
        std::vector<unsigned char> image(static_cast<std::size_t>(size));
        status = U_ZERO_ERROR;
        ucol_cloneBinary(collator.get(), image.data(), size, &status);
        if (U_FAILURE(status))
            throw pellor::CollationError(std::string("cannot write the collator's image: ") +
                                         u_errorName(status));

        UVersionInfo version;
        u_getVersion(version);
        char versionText[U_MAX_VERSION_STRING_LENGTH];
        u_versionToString(version, versionText);

        std::FILE* out = std::fopen(argv[1], "w");
        if (!out) {
            std::perror(argv[1]);
            return 1;
        }
        std::fprintf(out, "// Made by pellor_pinyin_collation_gen with ICU %s; do not edit.\n", versionText);
        std::fprintf(out, "constexpr const char* PinyinImageIcuVersion = \"%s\";\n", versionText);
        std::fprintf(out, "alignas(8) constexpr unsigned char PinyinImage[] = {");
        for (std::size_t i = 0; i < image.size(); ++i)
            std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", image[i]);
        std::fprintf(out, "\n};\n");
        if (std::fclose(out) != 0) {
            std::perror(argv[1]);
            return 1;
        }
    } catch (const pellor::CollationError& e) {
        // Without ICU's Chinese data on the build machine an empty image: the program then builds
        // the collator itself, or orders by bytes where ICU lacks the data too.
        std::fprintf(stderr, "pellor_pinyin_collation_gen: no image: %s\n", e.what());
        std::FILE* out = std::fopen(argv[1], "w");
        if (!out) {
            std::perror(argv[1]);
            return 1;
        }
        std::fprintf(out, "constexpr const char* PinyinImageIcuVersion = \"\";\n");
        std::fprintf(out, "alignas(8) constexpr unsigned char PinyinImage[] = {0};\n");
        return std::fclose(out) == 0 ? 0 : 1;
    }
    return 0;
}
