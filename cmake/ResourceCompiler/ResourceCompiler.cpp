/*
 * Compiles the XML descriptions of fonts, pictures and forms into binary resources held in memory,
 * then writes them out on a separate call. One compiler object reads the sources and processes
 * them in dependency order: TrueType files, pictures, fonts, forms. Each resource passes through
 * one function that refuses duplicates, and later stages look up ids in the tables that earlier
 * stages filled. Checks that need the full set, such as sub-form cycles, come last. Writing
 * touches only files whose bytes changed, deletes leftovers in the type folders and records the
 * inputs in a dependency file.
 */
#include "cmake/ResourceCompiler/ResourceCompiler.h"

#include "cmake/ResourceCompiler/FormCompiler.h"
#include "cmake/ResourceCompiler/PictureGenerator.h"
#include "cmake/ResourceCompiler/PngFile.h"
#include "cmake/ResourceCompiler/Records.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/FontData.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/SystemFonts.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

namespace ResourceCompiler {

using namespace Hcy;
namespace fs = std::filesystem;

namespace {

// The resource types this compiler makes; the output folder's sub-folders
// of these names are its own.
const char* const kOutputTypes[] = {"FM", "FNT", "FRM", "ICON", "PICTURE", "PM", "TTFd"};

// The largest id a TTFd resource may have and the largest TrueType size: the
// sized-font key keeps the id in its low 24 bits and the pixel size in the
// top 8.
constexpr uint32_t kMaxTrueTypeId = Hcy::TKL::DETAIL::SizedFontDataManager::kMaxFontId;
constexpr uint32_t kMaxPixelSize = Hcy::TKL::DETAIL::SizedFontDataManager::kMaxPixelSize;

// The element is passed only so that a file that does not open is reported at the source line that
// names it.
Bytes readBytes(const fs::path& path, const Element& at)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) at.fail("cannot read " + path.string() + ": " + std::strerror(errno));
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t digest(const Bytes& bytes)
{
    // FNV-1a: a change of any byte changes the list line.
    uint64_t h = 0xcbf29ce484222325ull;
    // The XOR comes before the multiplication, as FNV-1a defines it; an empty resource yields the
    // start value unchanged.
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Holds the region pool while forms are built (controls keep dirty regions).
class RegionPoolUse {
public:
    RegionPoolUse()
    {
        // A throwing constructor means the destructor does not run, so the pool is not ended when
        // it failed to start.
        if (!GP::startRegionPool()) throw std::runtime_error("the update-region pool could not start");
    }
    ~RegionPoolUse() { GP::endRegionPool(); }
    // A copy would end the pool a second time.
    RegionPoolUse(const RegionPoolUse&) = delete;
    RegionPoolUse& operator=(const RegionPoolUse&) = delete;
};

// Serves for a single run, because run() moves the result out at the end. Several members keep
// pointers to elements that are local to run(), so they are of no use once it returns.
class Compiler {
public:
    explicit Compiler(const Options& options) : m_options(options) {}

    Compilation run()
    {
        RegionPoolUse regions;
        const Element fonts = read(m_options.sources / "fonts.xml");
        const Element pictures = read(m_options.sources / "pictures.xml");
        // Filled completely before the first form is compiled: m_subForms keeps pointers into
        // these elements, and a later push_back could move them.
        std::vector<Element> forms;
        const fs::path formFolder = m_options.sources / "forms";
        std::vector<fs::path> formFiles;
        if (fs::is_directory(formFolder)) {
            for (const auto& entry : fs::directory_iterator(formFolder))
                if (entry.is_regular_file() && entry.path().extension() == ".xml") formFiles.push_back(entry.path());
        }
        // A directory is iterated in no specified order. Sorting fixes the order in which forms
        // are compiled, and with it which of two duplicate forms is the one reported.
        std::sort(formFiles.begin(), formFiles.end());
        for (const fs::path& file : formFiles) {
            Element root = read(file);
            // A file of several forms (the main window's plain forms, one
            // line each) holds them in a FORMS element.
            if (root.name != "FORMS") {
                forms.push_back(std::move(root));
                continue;
            }
            root.allowAttributes(std::vector<std::string>{});
            root.allowChildren({"FORM"});
            if (root.children.empty()) root.fail("<FORMS> holds no <FORM>");
            for (Element& form : root.children) forms.push_back(std::move(form));
        }

        if (fonts.name != "FONTS") fonts.fail("the root element of fonts.xml is <FONTS>");
        if (pictures.name != "PICTURES") pictures.fail("the root element of pictures.xml is <PICTURES>");
        fonts.allowChildren({"TRUETYPE", "FONT"});
        pictures.allowChildren({"PICTURE", "ICON"});

        // The stages depend on each other. Generators look up TrueType files by id, fonts check
        // their glyph pictures against m_pictureIndex, and forms ask for the index of both
        // pictures and fonts. Each index record is made once all its members are known.
        for (const Element& e : fonts.children)
            if (e.name == "TRUETYPE") trueType(e);
        for (const Element& e : pictures.children) picture(e);
        pictureIndexes();
        for (const Element& e : fonts.children)
            if (e.name == "FONT") font(e);
        fontIndexes();
        for (const Element& e : forms) form(e);
        checkSubForms();
        checkEmbedded();

        // Ordering by path keeps the output list the same when elements only change places in the
        // sources.
        std::sort(m_result.outputs.begin(), m_result.outputs.end(),
                  [](const Output& a, const Output& b) { return a.path() < b.path(); });
        // A file used by several elements is recorded several times; std::unique drops only
        // neighbouring equals, so the sort must come first.
        std::sort(m_result.inputs.begin(), m_result.inputs.end());
        m_result.inputs.erase(std::unique(m_result.inputs.begin(), m_result.inputs.end()), m_result.inputs.end());
        // A member is not moved implicitly on return; without std::move all the resource bytes
        // would be copied.
        return std::move(m_result);
    }

private:
    Element read(const fs::path& file)
    {
        m_result.inputs.push_back(fs::absolute(file));
        // No element exists yet to report against, hence the line number 0.
        if (!fs::exists(file)) throw SourceError(file.string(), 0, "missing");
        return readSourceFile(file);
    }

    // Records an output; a second resource of the same type and id is
    // refused at the line that makes it.
    void add(const Element& at, std::string type, uint32_t id, std::string extension, Bytes bytes)
    {
        const std::string key = type + " " + std::to_string(id);
        // The key joins type and id, as in "PM 3", so a PICTURE and an ICON may share an id. When
        // the key is taken, emplace leaves the old entry alone, and the error below can name the
        // first definition.
        const auto [it, fresh] = m_defined.emplace(key, Origin{at.file ? *at.file : std::string(), at.line});
        if (!fresh)
            at.fail("duplicate " + key + ": already defined at " + it->second.file + ":" + std::to_string(it->second.line));
        m_result.outputs.push_back(Output{std::move(type), id, std::move(extension), std::move(bytes), it->second});
    }

    // ---- TrueType ---------------------------------------------------------------

    void trueType(const Element& e)
    {
        e.allowAttributes({"ID", "FILE"});
        e.allowChildren({});
        const uint32_t id = e.requiredNumber("ID");
        if (id == 0 || id > kMaxTrueTypeId) e.fail("a TrueType id lies between 1 and " + std::to_string(kMaxTrueTypeId));
        const fs::path file = m_options.fonts / e.requiredString("FILE");
        m_result.inputs.push_back(fs::absolute(file));
        Bytes bytes = readBytes(file, e);
        // The program opens it from memory at run time; here from the file,
        // which is the same bytes.
        if (!TKL::openFontFile(GP::FileName(GP::toWideString(file.string())), 12))
            e.fail(file.string() + " is not a TrueType font FreeType opens with a Unicode character map");
        add(e, "TTFd", id, ".ttf", std::move(bytes));
        // Reached only after add() has refused a duplicate id. Picture generators and TrueType
        // fonts look the id up here.
        m_result.trueType[id] = file;
    }

    // ---- pictures ---------------------------------------------------------------

    void picture(const Element& e)
    {
        // An ICON takes just ID and FILE or a generator. The attributes read further down then
        // fall back to their defaults: stacked layout, one frame, no margins.
        const bool icon = e.name == "ICON";
        if (icon) e.allowAttributes({"ID", "FILE"});
        else e.allowAttributes({"ID", "INDEX", "FILE", "TRANSPARENT", "LAYOUT", "FRAMES", "MARGINFLAGS", "TOP", "BOTTOM", "LEFT", "RIGHT"});
        PictureInfo info;
        info.id = e.requiredNumber("ID");
        info.type = icon ? "ICON" : "PICTURE";
        if (info.id == 0) e.fail("a picture id is 1 or more");
        if (!icon) {
            info.index = e.requiredNumber("INDEX");
            if (info.index == 0) e.fail("INDEX names the PM index of the picture, 1 or more");
        }
        const uint32_t layout = e.number("LAYOUT", UIA::PictureProperties::kFramesVertical);
        if (layout != UIA::PictureProperties::kFramesVertical && layout != UIA::PictureProperties::kFramesHorizontal)
            e.fail("LAYOUT is 1 (frames stacked) or 2 (side by side)");
        const uint32_t frames = e.number("FRAMES", 1);
        const uint32_t marginFlags = e.number("MARGINFLAGS", 0);
        if (marginFlags > 3) e.fail("MARGINFLAGS is 0 to 3 (bit 0 top and bottom, bit 1 left and right)");

        UIA::Picture pixels;
        Bytes bytes;
        const Element* generator = nullptr;
        for (const Element& c : e.children) {
            if (!isGenerator(c.name)) c.fail("<" + c.name + "> is no picture generator");
            if (generator) c.fail("a picture has one generator");
            generator = &c;
        }
        // The two sides are equal when both sources are given or neither is, so this one test
        // refuses both cases.
        if (e.has("FILE") == (generator != nullptr)) e.fail("a picture has either FILE or a generator");
        if (generator) {
            // Generators stack their frames downwards; with a single frame the two layouts come to
            // the same picture, so that is let through.
            if (layout != UIA::PictureProperties::kFramesVertical && frames > 1)
                e.fail("generated frames are stacked (LAYOUT 1)");
            GeneratorContext context;
            // FRAMES may be given as 0; the generator is still told to draw one frame.
            context.frames = std::max(frames, 1u);
            context.trueTypeFile = [this](uint32_t id) -> const fs::path* {
                auto it = m_result.trueType.find(id);
                return it == m_result.trueType.end() ? nullptr : &it->second;
            };
            generatePicture(*generator, context, pixels);
            bytes = encodePng(pixels);
            // Decoding into the same picture replaces the drawn pixels with what the program's
            // reader sees, so size and transparency below are found the same way as for a picture
            // from a FILE.
            if (!decodePng(bytes, pixels)) generator->fail("the drawn picture did not read back");
        } else {
            const fs::path file = m_options.sources / e.requiredString("FILE");
            m_result.inputs.push_back(fs::absolute(file));
            bytes = readBytes(file, e);
            if (!decodePng(bytes, pixels)) e.fail(file.string() + " is not a PNG file that decodes");
        }
        info.width = pixels.width();
        info.height = pixels.height();

        UIA::PictureProperties& p = info.properties;
        // Without TRANSPARENT the answer comes from the decoded pixels; the attribute overrides it
        // either way.
        p.setHasAlpha(e.flag("TRANSPARENT", pixels.hasAlpha()));
        p.setFrameOrientation(layout);
        p.setFrameCount(frames);
        p.setVerticalMargins((marginFlags & UIA::PictureProperties::kVerticalMargins) != 0);
        p.setHorizontalMargins((marginFlags & UIA::PictureProperties::kHorizontalMargins) != 0);
        p.setTopMargin(e.number("TOP", 0));
        p.setBottomMargin(e.number("BOTTOM", 0));
        p.setLeftMargin(e.number("LEFT", 0));
        p.setRightMargin(e.number("RIGHT", 0));
        const uint32_t n = p.effectiveFrameCount();
        const bool stacked = layout == UIA::PictureProperties::kFramesVertical;
        // The side along which the frames lie must divide evenly. A stacked picture of 20 x 90
        // with n = 3 has frames of 20 x 30, while n = 4 leaves a remainder of 2 and is refused.
        if ((stacked ? uint32_t(info.height) : uint32_t(info.width)) % n != 0)
            e.fail("a picture of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                   " does not divide into " + std::to_string(n) + " frames");
        const uint32_t frameWidth = stacked ? uint32_t(info.width) : uint32_t(info.width) / n;
        const uint32_t frameHeight = stacked ? uint32_t(info.height) / n : uint32_t(info.height);
        // Margins count only when their flag bit is set, and they may fill the frame exactly: for
        // a height of 30, margins of 20 and 10 pass, 20 and 11 do not.
        if ((marginFlags & 1) && p.topMargin() + p.bottomMargin() > frameHeight)
            e.fail("the top and bottom margins are taller than a frame");
        if ((marginFlags & 2) && p.leftMargin() + p.rightMargin() > frameWidth)
            e.fail("the left and right margins are wider than a frame");

        add(e, info.type, info.id, ".png", std::move(bytes));
        if (!icon) {
            m_pictureIndex[info.id] = info.index;
            // emplace keeps the first picture of each index, so a fault in the index record is
            // reported at that picture. Icons belong to no index and are left out of both maps.
            m_pmOrigin.emplace(info.index, &e);
        }
        m_result.pictures.push_back(info);
    }

    // Makes one PM record for each index that some picture names. The toolkit's own picture
    // manager is filled with the properties of the pictures in that index and then asked to write
    // itself.
    void pictureIndexes()
    {
        for (const auto& [index, origin] : m_pmOrigin) {
            // A new manager for each index keeps the entries of one index out of the record of the
            // next.
            TKL::PictureManager manager;
            for (const PictureInfo& info : m_result.pictures) {
                if (info.type != "PICTURE" || info.index != index) continue;
                TKL::DETAIL::PictureEntry& entry = *manager.findOrCreateEntry(info.id).first;
                const UIA::PictureProperties& p = info.properties;
                entry.setHasAlpha(p.hasAlpha());
                entry.setFrameOrientation(p.frameOrientation());
                entry.setFrameCount(p.frameCount());
                entry.setVerticalMargins((p.marginFlags() & 1) != 0);
                entry.setHorizontalMargins((p.marginFlags() & 2) != 0);
                entry.setTopMargin(p.topMargin());
                entry.setBottomMargin(p.bottomMargin());
                entry.setLeftMargin(p.leftMargin());
                entry.setRightMargin(p.rightMargin());
            }
            add(*origin, "PM", index, ".bin", record([&](GP::Stream& s) { return manager.writeIndex(s); }));
        }
    }

    // ---- fonts -------------------------------------------------------------------

    uint32_t fontPicture(const Element& e, const char* attribute, uint32_t index) const
    {
        // An absent attribute and an explicit 0 both mean no picture; the caller decides whether
        // that is allowed.
        const uint32_t id = e.number(attribute, 0);
        if (id == 0) return 0;
        auto it = m_pictureIndex.find(id);
        if (it == m_pictureIndex.end()) e.fail("picture " + std::to_string(id) + " does not exist");
        // The picture's PM index and the font's FM index must be the same number. A font with
        // INDEX 2 cannot use a picture whose INDEX is 1, even though that picture exists.
        if (it->second != index)
            e.fail("picture " + std::to_string(id) + " is in the PM index " + std::to_string(it->second) +
                   ", not in the index " + std::to_string(index) + " of this font");
        return id;
    }

    // Checks a FONT element against its kind, writes its FNT record and notes its index for
    // fontIndexes() and for the forms. The pictures and TrueType files it refers to must already
    // have been processed.
    void font(const Element& e)
    {
        e.allowChildren({});
        FontInfo info;
        info.id = e.requiredNumber("ID");
        info.index = e.requiredNumber("INDEX");
        info.kind = e.requiredNumber("KIND");
        if (info.id == 0) e.fail("a font id is 1 or more");
        if (info.index == 0) e.fail("INDEX names the FM index of the font, 1 or more");
        const uint32_t version = e.number("VERSION", TKL::Font::kRecordVersion);
        if (version < 1 || version > TKL::Font::kRecordVersion) e.fail("VERSION is 1 or 2");
        // The list grows with the kind, so an attribute that belongs to another kind is refused
        // instead of being silently ignored.
        std::vector<std::string> allowed = {"ID", "INDEX", "KIND", "VERSION", "CARET", "SELECTIONBACKGROUND", "CARETCOLOUR"};
        if (info.kind == TKL::Font::KindPicture) {
            allowed.insert(allowed.end(), {"GLYPHS", "SELECTEDGLYPHS"});
            info.glyphs = fontPicture(e, "GLYPHS", info.index);
            if (info.glyphs == 0) e.fail("a picture font (KIND 0) needs GLYPHS");
        } else if (info.kind == TKL::Font::KindTrueType) {
            allowed.insert(allowed.end(), {"TRUETYPE", "SIZE", "TEXTCOLOUR", "SELECTEDTEXTCOLOUR"});
            // A version-1 record carries no TrueType part: such a font would
            // keep TrueType id 1, which the program does not carry.
            if (version != 2) e.fail("a TrueType font (KIND 2) is of VERSION 2");
            info.trueType = e.requiredNumber("TRUETYPE");
            if (!m_result.trueType.count(info.trueType))
                e.fail("TrueType font " + std::to_string(info.trueType) + " does not exist");
            info.pixelSize = e.requiredNumber("SIZE");
            if (info.pixelSize == 0 || info.pixelSize > kMaxPixelSize) e.fail("SIZE lies between 1 and 255 pixels");
        } else if (info.kind != TKL::Font::KindNone) {
            e.fail("KIND is 0 (picture), 1 (no glyphs) or 2 (TrueType)");
        }
        e.allowAttributes(allowed);
        // After the attribute check SELECTEDGLYPHS can be present only on a picture font, and the
        // text colours only on a TrueType font. For other kinds these reads give the defaults.
        const uint32_t selected = fontPicture(e, "SELECTEDGLYPHS", info.index);
        const uint32_t caret = fontPicture(e, "CARET", info.index);
        const uint32_t selectionBackground = e.number("SELECTIONBACKGROUND", 0xFFFFFFFF);
        const uint32_t caretColour = e.number("CARETCOLOUR", 0xFF000000);
        const uint32_t textColour = e.number("TEXTCOLOUR", 0xFF000000);
        const uint32_t selectedTextColour = e.number("SELECTEDTEXTCOLOUR", 0);

        // The FNT record (Font.h): the toolkit reads it but has no writer.
        Bytes bytes = record([&](GP::Stream& s) {
            // The write stands left of the && here and below, so every field is attempted even
            // after a failure. One short write leaves the flag false, and record() then throws.
            bool good = s.writeInt32(int32_t(version)) == 4;
            good = s.writeInt32(int32_t(info.kind)) == 4 && good;
            // Each picture reference takes two integers, the second being the id, or 0 when there
            // is none. All three are written whatever the kind, so the fields after them keep
            // their offsets.
            for (uint32_t pictureId : {info.glyphs, selected, caret}) {
                good = s.writeInt32(1) == 4 && good;
                good = s.writeInt32(int32_t(pictureId)) == 4 && good;
            }
            good = s.writeInt32(int32_t(selectionBackground)) == 4 && good;
            good = s.writeInt32(int32_t(caretColour)) == 4 && good;
            // Only TrueType fonts carry these four fields. Their record has 14 integers, 56 bytes;
            // the other kinds end after the caret colour with 10 integers, 40 bytes, even at
            // version 2.
            if (version == 2 && info.kind == TKL::Font::KindTrueType) {
                good = s.writeInt32(int32_t(info.trueType)) == 4 && good;
                good = s.writeInt32(int32_t(info.pixelSize)) == 4 && good;
                good = s.writeInt32(int32_t(textColour)) == 4 && good;
                good = s.writeInt32(int32_t(selectedTextColour)) == 4 && good;
            }
            return good;
        });
        add(e, "FNT", info.id, ".bin", std::move(bytes));
        m_fontIndex[info.id] = info.index;
        m_fmOrigin.emplace(info.index, &e);
        m_result.fonts.push_back(info);
    }

    // Like pictureIndexes(), makes one FM record for each index that a font names; here the
    // manager is given nothing but the font ids.
    void fontIndexes()
    {
        for (const auto& [index, origin] : m_fmOrigin) {
            TKL::FontManager manager(nullptr);
            for (const FontInfo& info : m_result.fonts)
                if (info.index == index) manager.findOrCreateEntry(info.id);
            add(*origin, "FM", index, ".bin", record([&](GP::Stream& s) { return manager.writeIndex(s); }));
        }
    }

    // ---- forms -------------------------------------------------------------------

    void form(const Element& e)
    {
        // The form compiler looks up pictures and fonts through these two functions. An answer of
        // 0 means the id is unknown, which is unambiguous because an INDEX of 0 has been refused
        // earlier.
        FormCatalogue catalogue;
        catalogue.pictureIndex = [this](uint32_t id) {
            auto it = m_pictureIndex.find(id);
            return it == m_pictureIndex.end() ? 0u : it->second;
        };
        catalogue.fontIndex = [this](uint32_t id) {
            auto it = m_fontIndex.find(id);
            return it == m_fontIndex.end() ? 0u : it->second;
        };
        FormInfo info;
        // compileForm appends the sub-form controls it meets to m_subForms. Growth from 3 to 5
        // entries adds this form's id to m_hosts twice, which keeps both vectors the same length
        // with entry i of one matching entry i of the other.
        const size_t hostedBefore = m_subForms.size();
        Bytes bytes = compileForm(e, catalogue, info, m_subForms);
        for (size_t i = hostedBefore; i < m_subForms.size(); ++i) m_hosts.push_back(info.id);
        add(e, "FRM", info.id, ".bin", std::move(bytes));
        m_result.forms.push_back(std::move(info));
    }

    // Runs after all forms are compiled, because a form may host one that comes later in the
    // sources.
    void checkSubForms() const
    {
        for (const auto& [id, at] : m_subForms) {
            // (copied into the lambda: clang 14 cannot capture a structured binding)
            const bool exists = std::any_of(m_result.forms.begin(), m_result.forms.end(),
                                            [id = id](const FormInfo& f) { return f.id == id; });
            if (!exists) at->fail("form " + std::to_string(id) + " does not exist");
        }
        // Comes after the existence check, so each hosted id the search follows belongs to a
        // compiled form.
        checkSubFormCycles();
    }

    // A form that hosts itself, directly or through other forms, would be
    // loaded inside itself without end. Depth-first over the sub-form
    // controls in source order; the control that leads back to a form still
    // on the path closes the cycle and is named.
    void checkSubFormCycles() const
    {
        std::map<uint32_t, std::vector<size_t>> hosted; // form id -> its entries in m_subForms
        for (size_t i = 0; i < m_subForms.size(); ++i) hosted[m_hosts[i]].push_back(i);
        // Unseen has the value 0, which is what marks[] gives an id on first access, so no form
        // needs to be entered beforehand.
        enum class Mark { Unseen, OnPath, Done };
        std::map<uint32_t, Mark> marks;
        std::vector<uint32_t> path;
        std::function<void(uint32_t)> visit = [&](uint32_t form) {
            marks[form] = Mark::OnPath;
            path.push_back(form);
            // The recursive call may insert into the map while this loop runs over one of its
            // vectors; std::map does not move existing elements, so the loop stays valid.
            for (size_t i : hosted[form]) {
                const auto& [child, at] = m_subForms[i];
                if (marks[child] == Mark::OnPath) {
                    std::string cycle;
                    // Starts at the repeated form, leaving out the forms that merely lead to the
                    // cycle. If 1 hosts 2, 2 hosts 3 and 3 hosts 2, the path is 1, 2, 3 and the
                    // message reads "form 2 -> 3 -> 2 hosts itself".
                    for (auto it = std::find(path.begin(), path.end(), child); it != path.end(); ++it)
                        cycle += std::to_string(*it) + " -> ";
                    at->fail("a cycle of sub-forms: form " + cycle + std::to_string(child) + " hosts itself");
                }
                if (marks[child] == Mark::Unseen) visit(child);
            }
            path.pop_back();
            // A finished form is not visited again, and meeting it from a second host is no cycle:
            // two forms may host the same third one.
            marks[form] = Mark::Done;
        };
        // Starts from each form not yet reached, since a cycle may lie among forms that no other
        // form leads to.
        for (const FormInfo& f : m_result.forms)
            if (marks[f.id] == Mark::Unseen) visit(f.id);
    }

    // A compiled resource may not take the place of a checked-in one.
    void checkEmbedded() const
    {
        // The folder name gives the type and the digits before the first dot give the id. Files
        // whose names are not plain numbers are passed over.
        for (const fs::path& file : m_options.embedded) {
            const std::string type = file.parent_path().filename().string();
            const std::string leaf = file.filename().string();
            const std::string stem = leaf.substr(0, leaf.find('.'));
            // Nine digits at most keep the number below 2^32, so std::stoul cannot run out of
            // range.
            if (stem.empty() || stem.size() > 9 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            // Converting to a number and back drops leading zeros: PICTURE/0012.png becomes
            // "PICTURE 12", the form in which add() stores its keys.
            const std::string key = type + " " + std::to_string(std::stoul(stem));
            auto it = m_defined.find(key);
            if (it != m_defined.end())
                throw SourceError(it->second.file, it->second.line, "duplicate " + key + ": the checked-in file " + file.string() + " is that resource");
        }
    }

    // Held by reference, so the options must outlive the compiler; compile() sees to that by using
    // it within a single expression.
    const Options& m_options;
    Compilation m_result;
    // Type and id, joined by a space, to the place of definition. Filled by add() and read again
    // by checkEmbedded().
    std::map<std::string, Origin> m_defined;
    std::map<uint32_t, uint32_t> m_pictureIndex; // picture id -> PM index
    std::map<uint32_t, uint32_t> m_fontIndex;    // font id -> FM index
    // The first element that named each index, pointing into the element trees local to run().
    // Being ordered maps, these two also fix the sequence in which index records are made.
    std::map<uint32_t, const Element*> m_pmOrigin;
    std::map<uint32_t, const Element*> m_fmOrigin;
    std::vector<std::pair<uint32_t, const Element*>> m_subForms; // hosted form id, the control
    std::vector<uint32_t> m_hosts;                               // the form each of them is in
};

// ---- writing --------------------------------------------------------------------

bool sameContent(const fs::path& path, const std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    // A file that does not exist or cannot be opened counts as different, so the caller goes on to
    // write it.
    if (!in) return false;
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return old == bytes;
}

// Writes through a temporary beside the file, renamed over it; false when
// the bytes were already there.
bool writeIfChanged(const fs::path& path, const std::string& bytes)
{
    // Leaving an equal file untouched keeps its time stamp, so a build does not redo the steps
    // that depend on it.
    if (sameContent(path, bytes)) return false;
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    // The temporary lies in the target's own folder, so the rename stays within one file system. A
    // failed write leaves the old file as it was.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Buffered data may fail only when it is flushed, so this must come before the stream is
        // tested. The block then closes the file ahead of the rename.
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    fs::rename(temporary, path);
    return true;
}

std::string escapeForDepfile(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

} // namespace

// Makes a new compiler for each call, as one object can run only once.
Compilation compile(const Options& options) { return Compiler(options).run(); }

// Gives one line for each output with its path, size in bytes and digest, so the list changes
// whenever any of these does.
std::string outputList(const Compilation& compilation)
{
    std::ostringstream out;
    for (const Output& o : compilation.outputs) {
        // Room for the 16 hexadecimal digits of a 64-bit digest and the terminating zero.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest(o.bytes)));
        out << o.path() << ' ' << o.bytes.size() << ' ' << hex << '\n';
    }
    return out.str();
}

// Brings the folder in line with the compilation: writes the outputs, removes what is left over,
// then updates the list and, if a path for it is given, the dependency file.
WriteResult writeOutputs(const Compilation& compilation, const fs::path& folder, const fs::path& depfile)
{
    WriteResult result;
    std::set<std::string> made;
    for (const Output& o : compilation.outputs) {
        made.insert(o.path());
        const std::string bytes(o.bytes.begin(), o.bytes.end());
        if (writeIfChanged(folder / o.path(), bytes)) result.written.push_back(o.path());
        else ++result.unchanged;
    }
    // Goes through the fixed list of types, not the types made this time, so a type that has lost
    // its last resource is cleaned up too.
    for (const char* type : kOutputTypes) {
        const fs::path sub = folder / type;
        if (!fs::is_directory(sub)) continue;
        for (const auto& entry : fs::directory_iterator(sub)) {
            const std::string path = std::string(type) + "/" + entry.path().filename().string();
            // Whatever this run did not produce is deleted, including files put there by hand;
            // nothing else should be kept in these folders.
            if (made.count(path)) continue;
            fs::remove(entry.path());
            result.removed.push_back(path);
        }
    }
    // Written after the outputs, so a failure while writing or removing them leaves the previous
    // list in place.
    const fs::path list = folder / "resources.list";
    writeIfChanged(list, outputList(compilation));
    if (!depfile.empty()) {
        // The list file stands as the target for the whole compilation, with each input as a
        // prerequisite, so a change to any source, font or picture file makes the build run the
        // compiler again.
        std::string rule = escapeForDepfile(fs::absolute(list).string()) + ":";
        for (const fs::path& input : compilation.inputs) rule += " \\\n  " + escapeForDepfile(input.string());
        writeIfChanged(depfile, rule + "\n");
    }
    return result;
}

} // namespace ResourceCompiler
