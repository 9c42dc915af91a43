// Build-time tool: turns the files below resources/ into the program's
// embedded resource table (a C++ source with the bytes and a lookup table).
//
//   EmbedResources <output.cpp> <resources folder> <file>... [--root <folder> <file>...]
//                  [--list <list file>...]
//
// resources/<TYPE>/<id-or-name>.<anything> becomes the resource of type
// <TYPE>; a stem (the file name up to its first dot) made only of decimal
// digits is a numeric id, any other stem a name. "--root" names the folder
// the files after it are read from in the same way (resources the build
// generates, such as the version). "--list" names a file listing further
// files, one "<TYPE>/<file>" a line (the first word of the line), below the
// list's own folder: the resource compiler's outputs, which no glob can see
// when CMake runs.
//
// The table is sorted by type, then id, then name (a numeric resource has no
// name and sorts first), so the lookup (libs/gp/Resources.h) searches it.
// The bytes are written as string literals, which the compiler reads many
// times faster than lists of numbers (a TrueType font is a megabyte).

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

// The bytes as adjacent string literals of at most 96 characters: printable
// ASCII as itself, everything else (and the quote, the backslash and "?",
// which could start a trigraph in older dialects) as a three-digit octal
// escape, which never swallows a following digit.
void writeLiteral(std::ostringstream& out, const std::string& bytes)
{
    std::string line;
    out << "\n\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            line += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            line += buf;
        }
        if (line.size() >= 96) {
            out << line << "\"\n\"";
            line.clear();
        }
    }
    out << line << '"';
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
    auto add = [&](const fs::path& given, const fs::path& folder) {
        fs::path file = fs::weakly_canonical(given);
        fs::path rel = file.lexically_relative(folder);
        auto parts = std::vector<fs::path>(rel.begin(), rel.end());
        if (parts.size() != 2) return; // only resources/<TYPE>/<file>
        std::string leaf = parts[1].string();
        if (leaf.empty() || leaf[0] == '.') return;
        Item item;
        item.type = parts[0].string();
        std::string stem = leaf.substr(0, leaf.find('.'));
        if (stem.empty()) fail("no id or name: " + file.string());
        bool numeric = stem.size() <= 9 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) item.id = std::stoul(stem);
        else item.name = stem;
        item.path = file;
        items.push_back(std::move(item));
    };
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root") {
            if (i + 1 >= argc) fail("--root without a folder");
            root = fs::weakly_canonical(argv[++i]);
            continue;
        }
        if (arg == "--list") {
            if (i + 1 >= argc) fail("--list without a file");
            const fs::path list = fs::weakly_canonical(argv[++i]);
            std::ifstream in(list);
            if (!in) fail("cannot read " + list.string());
            const fs::path folder = list.parent_path();
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string relative;
                if (words >> relative) add(folder / relative, folder);
            }
            continue;
        }
        add(arg, root);
    }
    // Type, then id, then name: a named resource has id 0, and a numeric one
    // no name, which sorts before every name.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.type != b.type) return a.type < b.type;
        if (a.id != b.id) return a.id < b.id;
        return a.name < b.name;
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
        // text resources are terminated and an empty file has an address:
        // the literal's own terminating zero.
        out << "alignas(16) const unsigned char r" << i << "[" << bytes.size() + 1 << "] =";
        writeLiteral(out, bytes);
        out << ";\n";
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
        << "const ResourceTable programResourceTable = {entries, " << items.size() << "u, true};\n"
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
