/*
 * Feeds small XML documents to StringTable as if they were program resources, then checks the
 * program's real tables. The fixture builds a resource table over string constants, makes it the
 * current module, and each load picks a document by its number. StringTable keeps its state in
 * static functions, so the fixture clears it after each test. The last tests load the default
 * tables instead and compare them with expected texts and with the ids found in the source tree.
 */
#include "Base/Utils/StringTables.h"

#include "libs/xml/Init_XML.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using Hcy::GP::String;

namespace {

// Mixes usable strings with ones that must be skipped: no ID, a child other than p, an element
// other than STRING, and a STRING outside TABLE.
const std::string kGeneral = R"(<?xml version="1.0" encoding="UTF-8"?>
<STRINGTABLE VERSION="1">
  <HEAD COMPANY="c" PROGRAM="p"/>
  <TABLE>
    <STRING ID="IDS_ABOUT"><p>About</p></STRING>
    <STRING ID="IDS_BREAK"><p>a&#10;b</p></STRING>
    <STRING ID="IDS_SPACES"><p>  padded  </p></STRING>
    <STRING ID="IDS_EMPTY"><p></p></STRING>
    <STRING ID="IDS_NOT_P"><q>no</q></STRING>
    <STRING><p>no id</p></STRING>
    <OTHER ID="IDS_OTHER"><p>other</p></OTHER>
    <STRING ID="IDS_UNICODE"><p>caf&#xE9; &amp; &lt;x&gt; %1%</p></STRING>
  </TABLE>
  <NOTATABLE><STRING ID="IDS_OUTSIDE"><p>x</p></STRING></NOTATABLE>
</STRINGTABLE>
)";
// Repeats IDS_ABOUT with another text, so that the order of loading shows in the result.
const std::string kTooltips = R"(<STRINGTABLE VERSION="7"><TABLE>
<STRING ID="IDS_QX4_PLAY"><p>Play</p></STRING>
<STRING ID="IDS_ABOUT"><p>About (tooltip)</p></STRING>
</TABLE></STRINGTABLE>)";
// Well formed and with a usable string, so the missing VERSION is the only reason to refuse it.
const std::string kNoVersion = R"(<STRINGTABLE><TABLE><STRING ID="IDS_NV"><p>x</p></STRING></TABLE></STRINGTABLE>)";
const std::string kNoChildren = R"(<STRINGTABLE VERSION="1"/>)";
// The string is complete and only the closing tags after it are missing, so a loader that stored
// strings before the whole document had parsed would leave IDS_BROKEN behind.
const std::string kBroken = R"(<STRINGTABLE VERSION="1"><TABLE><STRING ID="IDS_BROKEN"><p>x</p></STRING>)";

// The entry points into text without copying it, so text must outlive the entry; the callers pass
// constants that last for the whole run.
Hcy::GP::ResourceEntry entry(uint32_t id, const std::string& text)
{
    return Hcy::GP::ResourceEntry{"STAB", nullptr, id, reinterpret_cast<const unsigned char*>(text.data()),
                                  uint32_t(text.size())};
}

class StringTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    void SetUp() override
    {
        m_entries = {entry(209, kGeneral), entry(217, kTooltips), entry(300, kNoVersion), entry(301, kNoChildren),
                     entry(302, kBroken)};
        // Points into the vector's storage: adding entries after this could move them and leave
        // the table with a dangling pointer.
        m_table.entries = m_entries.data();
        m_table.count = uint32_t(m_entries.size());
        StringTable::setModule(&m_table);
    }
    void TearDown() override { StringTable::clear(); }

    std::vector<Hcy::GP::ResourceEntry> m_entries;
    Hcy::GP::ResourceTable m_table;
};

TEST_F(StringTablesTest, LoadsTextsAndAnswersUnknownIds)
{
    ASSERT_TRUE(StringTable::load(209, false));
    EXPECT_EQ(StringTable::lookup("IDS_ABOUT"), String(u"About"));
    EXPECT_EQ(StringTable::lookup("ids_about"), String(u"???"));
    EXPECT_FALSE(StringTable::contains("ids_about"));
    EXPECT_EQ(StringTable::lookup("IDS_NOWHERE"), String(u"???"));
    EXPECT_FALSE(StringTable::contains("IDS_NOWHERE"));
    EXPECT_EQ(StringTable::lookup(nullptr), String(u"???"));
    EXPECT_EQ(StringTable::lookup("IDS_BREAK"), String(u"a\nb"));
    EXPECT_EQ(StringTable::lookup("IDS_SPACES"), String(u"  padded  "));
    // An id with an empty text is stored and gives an empty string, which keeps it apart from an
    // unknown id.
    EXPECT_TRUE(StringTable::contains("IDS_EMPTY"));
    EXPECT_TRUE(StringTable::lookup("IDS_EMPTY").empty());
    // Character and entity references are decoded by the XML parser; the "%1%" passes through
    // unchanged.
    EXPECT_EQ(StringTable::lookup("IDS_UNICODE"), String(u"caf\u00e9 & <x> %1%"));
    for (const char* skipped : {"IDS_NOT_P", "IDS_OTHER", "IDS_OUTSIDE"})
        EXPECT_FALSE(StringTable::contains(skipped)) << skipped;

    size_t count = StringTable::size();
    ASSERT_TRUE(StringTable::load(209, true)); // the same again changes nothing
    EXPECT_EQ(StringTable::size(), count);
    EXPECT_EQ(StringTable::lookup("IDS_ABOUT"), String(u"About"));

    // A later load replaces the text of an id already stored.
    ASSERT_TRUE(StringTable::load(217));
    EXPECT_EQ(StringTable::lookup("IDS_ABOUT"), String(u"About (tooltip)"));
    EXPECT_EQ(StringTable::lookup("IDS_QX4_PLAY"), String(u"Play"));
}

TEST_F(StringTablesTest, RefusedDocumentsLeaveTheTableUnchanged)
{
    // Starting from a filled table lets the size check at the end catch lost texts as well as
    // added ones.
    ASSERT_TRUE(StringTable::load(217));
    size_t count = StringTable::size();
    EXPECT_FALSE(StringTable::load(300)); // no VERSION
    EXPECT_FALSE(StringTable::contains("IDS_NV"));
    EXPECT_FALSE(StringTable::load(301)); // no child element
    EXPECT_FALSE(StringTable::load(302)); // broken
    EXPECT_FALSE(StringTable::contains("IDS_BROKEN"));
    // No entry of the fixture's table has this number.
    EXPECT_FALSE(StringTable::load(999)); // missing
    EXPECT_EQ(StringTable::size(), count);
}

TEST_F(StringTablesTest, ClearEmptiesOnlyAnInitialisedTable)
{
    ASSERT_TRUE(StringTable::load(209));
    EXPECT_TRUE(StringTable::isInitialised());
    StringTable::clear();
    EXPECT_FALSE(StringTable::isInitialised());
    EXPECT_EQ(StringTable::size(), 0u);
    EXPECT_EQ(StringTable::lookup("IDS_ABOUT"), String(u"???"));
}

TEST_F(StringTablesTest, ProgramTablesHoldTheTextsTheProgramShows)
{
    StringTable::loadDefaultTables(nullptr); // the program's own resources
    // The texts are compared whole, placeholders included, so a change of wording in the resources
    // needs the same change here.
    EXPECT_EQ(StringTable::lookup("IDS_MSG_ERR_NO_DEFAULT_SETTINGS"),
              String(u"No default settings found in installer directory. Please re-install!"));
    EXPECT_EQ(StringTable::lookup("IDS_MSG_ERR_INIT_LOGFILE"),
              String(u"Could not initialize Sorvane. Logfile \"%s\" could not be accessed and is propably write "
                     u"protected."));
    EXPECT_TRUE(StringTable::contains("IDS_ABOUT"));
    EXPECT_TRUE(StringTable::contains("IDS_MSG_ERR_INIT_NO_ROOT_DIR"));
    EXPECT_TRUE(StringTable::contains("IDS_MSG_ERR_INIT_ROOT_DIR_PROTECTED"));
    EXPECT_TRUE(StringTable::contains("IDS_HAS_CONVERTED_SETTINGS_FILE"));
}

TEST_F(StringTablesTest, LanguageTableHasEnglishForTheTooltips)
{
    ASSERT_EQ(StringTable::languageRowCount(), 1u);
    EXPECT_STREQ(StringTable::languageRows()[0].name, "English");
    // The row names the table by resource number; 217 in the program's own resources is separate
    // from the fixture's document of that number.
    EXPECT_EQ(StringTable::languageRows()[0].resourceId, 217u);
    EXPECT_EQ(StringTable::findLanguage("English"), 0);
    // Names match by exact case, and -1 stands for not found because 0 is a valid row index.
    EXPECT_EQ(StringTable::findLanguage("english"), -1);
}

TEST_F(StringTablesTest, EveryTextIdTheSourcesUseHasAText)
{
    // Every "IDS_" or "IDSF_" id written in the program's sources and its
    // resource sources, found in the program's own tables with a text.
    namespace fs = std::filesystem;
    const fs::path root = SORVANE_SOURCE_DIR;
    // A set, so an id used in many places is checked once.
    std::set<std::string> ids;
    // The tests folder is left out, so made-up ids such as IDS_NOWHERE need no text. Comments in
    // the scanned files are not told apart from code: an id written there needs a text too.
    for (const char* folder : {"libs", "Base", "app", "resources/source"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".xml")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (size_t at = text.find("IDS"); at != std::string::npos; at = text.find("IDS", at + 1)) {
                // Only whole ids: not the tail of a longer name.
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
                // Skips "IDS" and then an optional 'F'. For "IDS_ABOUT" at 0, end starts at 3 on
                // the '_' and stops at 9, giving the whole id; "IDSF_X" first moves to 4. Anything
                // without '_' at that point is passed over.
                size_t end = at + 3;
                if (end < text.size() && text[end] == 'F') ++end;
                if (end >= text.size() || text[end] != '_') continue;
                // A lower-case letter, quote or '%' ends the id, so "IDS_QX4_%d" yields
                // "IDS_QX4_".
                while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end]))
                                             || std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
                // "IDS_QX4_" names a family of ids, not an id.
                if (text[end - 1] != '_') ids.insert(text.substr(at, end - at));
            }
        }
    }
    // Without this, a wrong source folder layout that yields no ids would let the loop below pass
    // without checking anything.
    ASSERT_GE(ids.size(), 10u); // the scan found the sources
    StringTable::loadDefaultTables(nullptr);
    for (const std::string& id : ids) {
        EXPECT_TRUE(StringTable::contains(id.c_str())) << id;
        EXPECT_FALSE(StringTable::lookup(id.c_str()).empty()) << id;
    }
}

} // namespace
