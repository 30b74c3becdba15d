// Build tool: compresses every file of the web client's build with Brotli
// and writes a C++ source that holds them, keyed by absolute path.
//   embed_assets <dist folder> <output.cpp>
// A missing folder gives an empty set, so that a build without the client
// still links; the window then says that the client is missing.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: embed_assets <dist folder> <output.cpp>\n", stderr);
    return 2;
  }
  const fs::path dist = argv[1];
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec))
    for (const auto& e : fs::recursive_directory_iterator(dist, ec))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the web client's build; do not edit.\n"
         "#include \"desktop/context.hpp\"\n\n"
         "namespace kavo::desktop::context {\n\n";
  std::vector<std::string> entries;
  std::size_t n = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                               &packed_size, reinterpret_cast<uint8_t*>(packed.data()))) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    packed.resize(packed_size);
    out << "static const unsigned char kFile" << n << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
    }
    out << "\n};\n";
    // Appended: g++ 12 warns falsely (-Wrestrict) over `"/" + ...`.
    std::string key = "/";
    key += fs::relative(file, dist).generic_string();
    entries.push_back("{\"" + key + "\", {reinterpret_cast<const char*>(kFile" + std::to_string(n) +
                      "), " + std::to_string(packed.size()) + "}, " + std::to_string(data.size()) +
                      "}");
    ++n;
  }
  out << "\nstd::vector<EmbeddedFile> generated_files() {\n  return {\n";
  for (const std::string& e : entries) out << "      " << e << ",\n";
  out << "  };\n}\n\n}  // namespace kavo::desktop::context\n";

  // Rewritten only when it changes, so that an unchanged client costs no
  // recompilation.
  const std::string text = out.str();
  std::ifstream old(argv[2], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}
