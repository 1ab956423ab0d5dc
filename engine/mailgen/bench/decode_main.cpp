// mailgen_decode <base64|qp|uue> <input> <output>: decodes a file of encoded lines as the body
// split decodes a part. A benchmark helper, not part of the program directory.
#include <cstdio>
#include <string_view>

#include "engine/mailgen/file_codecs.h"

int main(int argc, char** argv) {
    using mailgen::LineEncoding;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s base64|qp|uue input output\n", argv[0]);
        return 2;
    }
    const std::string_view kind = argv[1];
    LineEncoding encoding = LineEncoding::base64;
    if (kind == "qp") encoding = LineEncoding::quoted_printable;
    else if (kind == "uue") encoding = LineEncoding::uuencode;
    else if (kind != "base64") {
        std::fprintf(stderr, "unknown encoding %s\n", argv[1]);
        return 2;
    }
    const auto status = mailgen::decode_file(argv[2], argv[3], encoding);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error().text.c_str());
        return 1;
    }
    return 0;
}
