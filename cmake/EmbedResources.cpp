// Build-time tool: turns the files below resources/ into the program's
// embedded resource table (a C++ source with the bytes and a lookup table).
//
//   EmbedResources <output.cpp> <resources folder> <file>... [--root <folder> <file>...]
//
// resources/<TYPE>/<id-or-name>.<anything> becomes the resource of type
// <TYPE>; a stem (the file name up to its first dot) made only of decimal
// digits is a numeric id, any other stem a name. "--root" names the folder
// the files after it are read from in the same way (resources the build
// generates, such as the version).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
    std::string type;
    std::string name; // empty for numeric
    unsigned long id = 0;
    fs::path path;
};

std::string cString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == ' ' || c == '.') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "EmbedResources: %s\n", message.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) fail("usage: EmbedResources <output.cpp> <resources folder> <file>...");
    const fs::path output = argv[1];
    fs::path root = fs::weakly_canonical(argv[2]);

    std::vector<Item> items;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--root") {
            if (i + 1 >= argc) fail("--root without a folder");
            root = fs::weakly_canonical(argv[++i]);
            continue;
        }
        fs::path file = fs::weakly_canonical(argv[i]);
        fs::path rel = file.lexically_relative(root);
        auto parts = std::vector<fs::path>(rel.begin(), rel.end());
        if (parts.size() != 2) continue; // only resources/<TYPE>/<file>
        std::string leaf = parts[1].string();
        if (leaf.empty() || leaf[0] == '.') continue;
        Item item;
        item.type = parts[0].string();
        std::string stem = leaf.substr(0, leaf.find('.'));
        if (stem.empty()) fail("no id or name: " + file.string());
        bool numeric = stem.size() <= 9 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) item.id = std::stoul(stem);
        else item.name = stem;
        item.path = file;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.type != b.type) return a.type < b.type;
        if (a.name.empty() != b.name.empty()) return a.name.empty();
        return a.name.empty() ? a.id < b.id : a.name < b.name;
    });
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].type == items[i - 1].type && items[i].name == items[i - 1].name && items[i].id == items[i - 1].id)
            fail("two files give the same resource: " + items[i - 1].path.string() + " and " + items[i].path.string());
    }

    std::ostringstream out;
    out << "// Generated from the files below resources/ by EmbedResources. Do not edit.\n"
        << "#include \"libs/gp/Resources.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < items.size(); ++i) {
        std::ifstream in(items[i].path, std::ios::binary);
        if (!in) fail("cannot read " + items[i].path.string());
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() >= 0xFFFFFFFFull) fail("resource too large: " + items[i].path.string());
        // A zero byte follows every resource (not counted in its size), so
        // text resources are terminated and an empty file has an address.
        out << "alignas(16) const unsigned char r" << i << "[" << bytes.size() + 1 << "] = {";
        for (size_t b = 0; b < bytes.size(); ++b) {
            if (b % 24 == 0) out << "\n";
            out << unsigned(static_cast<unsigned char>(bytes[b])) << ',';
        }
        out << "0};\n";
        items[i].id = items[i].name.empty() ? items[i].id : 0;
        out << "constexpr unsigned int s" << i << " = " << bytes.size() << ";\n";
    }
    out << "const Hcy::GP::ResourceEntry entries[] = {\n";
    for (size_t i = 0; i < items.size(); ++i) {
        out << "    {" << cString(items[i].type) << ", "
            << (items[i].name.empty() ? std::string("nullptr") : cString(items[i].name)) << ", " << items[i].id
            << "u, r" << i << ", s" << i << "},\n";
    }
    if (items.empty()) out << "    {\"\", nullptr, 0u, nullptr, 0u},\n";
    out << "};\n} // namespace\n\nnamespace Hcy::GP::Generated {\n"
        << "extern const ResourceTable programResourceTable;\n"
        << "const ResourceTable programResourceTable = {entries, " << items.size() << "u};\n"
        << "} // namespace Hcy::GP::Generated\n";

    // Rewrite only on change, so an unchanged table is not compiled again.
    std::string text = out.str();
    {
        std::ifstream old(output, std::ios::binary);
        if (old) {
            std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
            if (previous == text) return 0;
        }
    }
    fs::path tmp = output;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, output);
    return 0;
}
