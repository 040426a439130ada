// The markdown viewer: how lines become blocks (kinds, bullets, indentation, heading spacing, plain
// text), how the viewer sizes, paints and scrolls them, and what a screen reader reads.

#include "modules/widgets/dialogs/MarkdownGroup.h"
#include "modules/widgets/dialogs/MarkdownLine.h"
#include "modules/widgets/dialogs/MarkdownParser.h"
#include "modules/widgets/dialogs/MarkdownText.h"
#include "modules/widgets/dialogs/MarkdownVSpace.h"
#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "tests/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <vector>

namespace
{
using Style = Kest::MarkdownViewerComponent::Style;
using Kest::MarkdownGroup;
using Kest::MarkdownItem;
using Kest::MarkdownText;

// The dot the parser shows for star and dash items, as a one-character string.
const auto bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

/** The characters a layout shows, read back from its glyphs with each run's font. Spaces between
    words are not glyphs of the layout, so they do not appear. */
juce::String textOf (const juce::TextLayout& layout)
{
    juce::String text;
    for (auto& line : layout)
        for (auto* run : line.runs)
        {
            // The layout keeps only glyph codes, so each run's font is asked for the glyph of
            // every printable ASCII character from 33 to 126 to build a reverse map; the space,
            // 32, is never mapped, and any unmapped glyph reads as '?'.
            std::map<int, juce::juce_wchar> characterOfGlyph;
            for (juce::juce_wchar c = 33; c < 127; ++c)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                run->font.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                // emplace keeps the first character seen for a glyph code, so when two characters
                // share a glyph, the lower one is read back.
                characterOfGlyph.emplace (glyphs[0], c);
            }
            juce::Array<int> bulletGlyphs;
            juce::Array<float> offsets;
            run->font.getGlyphPositions (bullet, bulletGlyphs, offsets);
            // Assigned rather than emplaced, so the bullet wins over any ASCII character that
            // shares its glyph.
            characterOfGlyph[bulletGlyphs[0]] = 0x2022;

            for (auto& glyph : run->glyphs)
            {
                auto found = characterOfGlyph.find (glyph.glyphCode);
                text << juce::String::charToString (found != characterOfGlyph.end() ? found->second : '?');
            }
        }
    return text;
}

/** The font height of a layout's first run; 0 for an empty layout. */
float fontHeightOf (const juce::TextLayout& layout)
{
    // Returns on the first run found, so only the first run's font is checked; a block mixing
    // fonts would go unnoticed.
    for (auto& line : layout)
        for (auto* run : line.runs)
            return run->font.getHeight();
    return 0.0f;
}

enum class Kind
{
    empty,
    text,
    rule,
    blank
};

const char* nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::empty: return "empty";
        case Kind::text: return "text";
        case Kind::rule: return "rule";
        case Kind::blank: return "blank";
    }
    return "?";
}

// Text is tried first; an item that none of the three casts match counts as empty, which is how
// the base item the parser puts first is recognised.
Kind kindOf (MarkdownItem& item)
{
    if (dynamic_cast<MarkdownText*> (&item) != nullptr)
        return Kind::text;
    if (dynamic_cast<Kest::MarkdownLine*> (&item) != nullptr)
        return Kind::rule;
    if (dynamic_cast<Kest::MarkdownVSpace*> (&item) != nullptr)
        return Kind::blank;
    return Kind::empty;
}

/** What a block is expected to be; for text blocks, the shown text without spaces. */
struct Block
{
    // The defaults describe a plain 14-pixel body paragraph with no indent, bullet or heading
    // space, so cases name only the fields that differ.
    Kind kind = Kind::text;
    juce::String shown {};
    juce::String bullet {};
    int indent = 0;
    int bulletWidth = 0;
    float fontHeight = 14.0f;
    int spaceBefore = 0;
    int spaceAfter = 0;

    // A defaulted comparison lets whole vectors of expected blocks be compared, and operator<<
    // below prints them readably when they differ.
    bool operator== (const Block&) const = default;
};

std::ostream& operator<< (std::ostream& out, const Block& block)
{
    out << nameOf (block.kind);
    if (block.kind == Kind::text)
        out << " \"" << block.shown << "\" bullet \"" << block.bullet << "\" indent " << block.indent << " column "
            << block.bulletWidth << " font " << block.fontHeight << " space " << block.spaceBefore << "/" << block.spaceAfter;
    return out;
}

// Rules and blank lines carry no text, so only their kind matters; the printer shows nothing else
// for them.
const Block rule { .kind = Kind::rule };
const Block blank { .kind = Kind::blank };

Block describe (MarkdownItem& item)
{
    // Non-text blocks keep the default text fields, which is why the rule and blank constants
    // compare equal to them.
    Block block { .kind = kindOf (item) };
    if (auto* text = dynamic_cast<MarkdownText*> (&item))
    {
        block.shown = textOf (text->textLayout);
        block.bullet = textOf (text->bulletLayout);
        block.indent = text->indent;
        block.bulletWidth = text->bulletWidth;
        block.fontHeight = fontHeightOf (text->textLayout);
        block.spaceBefore = text->spaceBefore;
        block.spaceAfter = text->spaceAfter;
    }
    return block;
}

MarkdownGroup& groupOf (std::unique_ptr<MarkdownItem>& document)
{
    auto* group = dynamic_cast<MarkdownGroup*> (document.get());
    // Throwing stops a caller from going on with a bad reference; gtest reports an exception
    // thrown in a test as a failure.
    if (group == nullptr)
        throw std::runtime_error ("the document is not a group");
    return *group;
}

/** The blocks after the leading empty one, which must be there. */
std::vector<Block> blocksOf (const juce::String& markdown, const Style& style = {}, int width = 400)
{
    // The parser is expected to start with an empty, zero-height item; blocksOf checks that and
    // drops it, so expected lists start at the first real block.
    auto document = Kest::parseMarkdown (style, markdown, width);
    auto& group = groupOf (document);
    // The group keeps the width it was parsed for.
    EXPECT_EQ (group.width, width);
    EXPECT_FALSE (group.items.empty());
    // Returns early so front() below is never called on an empty list after the expectation has
    // already failed.
    if (group.items.empty())
        return {};
    EXPECT_EQ (kindOf (*group.items.front()), Kind::empty);
    EXPECT_EQ (group.items.front()->getHeight(), 0);

    std::vector<Block> blocks;
    for (size_t i = 1; i < group.items.size(); ++i)
        blocks.push_back (describe (*group.items[i]));
    return blocks;
}

struct BlockCase
{
    const char* name;
    const char* markdown;
    std::vector<Block> blocks;
};

std::ostream& operator<< (std::ostream& out, const BlockCase& c)
{
    return out << c.name;
}

class MarkdownBlocks : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (MarkdownBlocks, LinesBecomeTheseBlocks)
{
    EXPECT_EQ (blocksOf (GetParam().markdown), GetParam().blocks);
}

// Shared by the LineFeeds and CarriageReturnsAreDropped cases, so a text with CRLF endings must
// parse to exactly the same blocks.
const std::vector<Block> mixedBlocks {
    { .shown = "Title", .fontHeight = 30, .spaceBefore = 15, .spaceAfter = 15 },
    { .shown = "one", .bullet = bullet, .indent = 14, .bulletWidth = 14 },
    blank,
    { .shown = "closing" },
};

// In these cases each leading space adds 7 pixels of indent, a tab adds 28, and a list item adds
// 14 more, with its bullet in a 14-wide column after that; for example, space, tab and dash give 7
// + 28 + 14 = 49. The last lambda names each instance after its case, so a failure shows which
// markdown broke.
INSTANTIATE_TEST_SUITE_P (
    Markdown, MarkdownBlocks,
    ::testing::Values (
        BlockCase { "EmptyText", "", {} },
        BlockCase { "Paragraph", "Just a paragraph", { { .shown = "Justaparagraph" } } },
        BlockCase { "TrailingLineFeedIsABlankLine", "Text\n", { { .shown = "Text" }, blank } },
        BlockCase { "LineFeeds", "# Title\n* one\n\nclosing", mixedBlocks },
        BlockCase { "CarriageReturnsAreDropped", "# Title\r\n* one\r\n\r\nclosing", mixedBlocks },
        BlockCase { "Rules", "---\n***\n___\n--- and more", { rule, rule, rule, rule } },
        BlockCase { "SpaceBeforeDashesMakesAParagraph", " ---", { { .shown = "---", .indent = 7 } } },
        BlockCase { "LineOfSpacesIsBlank", "   \n\t", { blank, blank } },
        BlockCase { "Headings",
                    "# One\n## Two\n### Three",
                    { { .shown = "One", .fontHeight = 30, .spaceBefore = 15, .spaceAfter = 15 },
                      { .shown = "Two", .fontHeight = 18, .spaceBefore = 10, .spaceAfter = 10 },
                      { .shown = "Three", .fontHeight = 16, .spaceBefore = 5, .spaceAfter = 5 } } },
        BlockCase { "HashWithoutSpaceIsBody", "#Title\n####Four", { { .shown = "#Title" }, { .shown = "####Four" } } },
        BlockCase { "FourHashesAreBody", "#### Four", { { .shown = "####Four" } } },
        BlockCase { "ClosingHashesAreDropped", "# Title #", { { .shown = "Title", .fontHeight = 30, .spaceBefore = 15, .spaceAfter = 15 } } },
        BlockCase { "IndentedHeadingIsBody", "  # Title", { { .shown = "#Title", .indent = 14 } } },
        BlockCase { "StarAndDashShowADot",
                    "* star\n- dash",
                    { { .shown = "star", .bullet = bullet, .indent = 14, .bulletWidth = 14 },
                      { .shown = "dash", .bullet = bullet, .indent = 14, .bulletWidth = 14 } } },
        BlockCase { "PlusShowsItself", "+ plus", { { .shown = "plus", .bullet = "+", .indent = 14, .bulletWidth = 14 } } },
        BlockCase { "LeadingSpacesAndTabsIndent",
                    "  * two spaces\n\t* tab\n \t- both",
                    { { .shown = "twospaces", .bullet = bullet, .indent = 28, .bulletWidth = 14 },
                      { .shown = "tab", .bullet = bullet, .indent = 42, .bulletWidth = 14 },
                      { .shown = "both", .bullet = bullet, .indent = 49, .bulletWidth = 14 } } },
        BlockCase { "StarBeforeALetterIsAParagraph", "*bold*", { { .shown = "*bold*" } } },
        BlockCase { "ParagraphsIndentByLeadingSpace", "    four\n\tone tab", { { .shown = "four", .indent = 28 }, { .shown = "onetab", .indent = 28 } } },
        BlockCase { "LineAfterAListItemContinuesIt",
                    "  * item\ngoes on\n  and on\n\nafter the blank",
                    { { .shown = "item", .bullet = bullet, .indent = 28, .bulletWidth = 14 },
                      { .shown = "goeson", .indent = 28, .bulletWidth = 14 },
                      { .shown = "andon", .indent = 28, .bulletWidth = 14 },
                      blank,
                      { .shown = "aftertheblank" } } },
        BlockCase { "RuleEndsAList",
                    "- item\n---\nafter",
                    { { .shown = "item", .bullet = bullet, .indent = 14, .bulletWidth = 14 }, rule, { .shown = "after" } } },
        BlockCase { "HeadingAfterAListItemKeepsItsIndent",
                    "- item\n## Next",
                    { { .shown = "item", .bullet = bullet, .indent = 14, .bulletWidth = 14 },
                      { .shown = "Next", .indent = 14, .bulletWidth = 14, .fontHeight = 18, .spaceBefore = 10, .spaceAfter = 10 } } },
        BlockCase { "ListItemWithAHeadingHasNoHeadingSpace",
                    "* # Big",
                    { { .shown = "Big", .bullet = bullet, .indent = 14, .bulletWidth = 14, .fontHeight = 30 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MarkdownBlock, NumbersAndYearsAreBulletsInAColumnWideEnoughForThemAndASpace)
{
    const Style style;
    const auto space = style.font.withHeight (14.0f).getStringWidthFloat (" ");
    // Six lines give seven items with the leading empty one: "and went" continues the year's item
    // with an empty bullet, and "7" alone is a bullet with no text.
    auto document = Kest::parseMarkdown (style, "1. first\n12. twelfth\n2023 was a year\nand went\n7\n+ plus", 400);
    auto& items = groupOf (document).items;
    ASSERT_EQ (items.size(), 7u);

    struct Expected
    {
        const char* bullet;
        const char* shown;
    };
    const Expected expected[] = { { "1.", "first" }, { "12.", "twelfth" }, { "2023", "wasayear" },
                                  { "", "andwent" }, { "7", "" },         { "+", "plus" } };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        // A reference cast throws std::bad_cast if the block is not text, so a wrong kind fails
        // the test rather than crashing it.
        auto& text = dynamic_cast<MarkdownText&> (*items[i + 1]);
        EXPECT_EQ (textOf (text.bulletLayout), expected[i].bullet) << i;
        EXPECT_EQ (textOf (text.textLayout), expected[i].shown) << i;
        EXPECT_EQ (text.indent, 14) << i;
        EXPECT_GE (text.bulletWidth, 14) << i;
        // The column must fit the bullet plus one space and be at least 14 wide, so a four-digit
        // year widens it while "+" keeps 14.
        EXPECT_GE ((float) text.bulletWidth, text.bulletLayout.getWidth() + space) << i;
    }

    auto& year = dynamic_cast<MarkdownText&> (*items[3]);
    EXPECT_GT (year.bulletWidth, 30);
    // The line after the year's item continues it in the same column.
    EXPECT_EQ (dynamic_cast<MarkdownText&> (*items[4]).bulletWidth, year.bulletWidth);
    // A bullet that fits with its space keeps the 14-pixel column.
    EXPECT_EQ (dynamic_cast<MarkdownText&> (*items[6]).bulletWidth, 14);
}

struct ListCase
{
    const char* line;
    bool isList;
};

TEST (MarkdownListItem, IsABulletAndASpaceOrALeadingDigit)
{
    // A line counts as a list item when, after leading blanks, it starts with a bullet character
    // followed by a space, or with a digit. A tab after the bullet, a bullet alone, a '•' typed
    // into the text, or a heading mark in front does not count.
    const ListCase cases[] = {
        { "* a", true },   { "- a", true },   { "+ a", true },     { " \t* a \t", true }, { "1. a", true },
        { "10. a", true }, { "1 a", true },   { "2023", true },    { "9", true },         { "*a", false },
        { "-a", false },   { "*", false },    { "a", false },      { "", false },         { "# 1. a", false },
        { "x1.", false },  { ".1", false },   { "*\ta", false },   { "\t\t", false },     { "• a", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (Kest::isMarkdownListItem (juce::String::fromUTF8 (c.line)), c.isList) << '"' << c.line << '"';
}

struct AppendCase
{
    const char* line;
    const char* text;
    float height;
    juce::Colour colour;
};

TEST (MarkdownAppendLine, HeadingsTakeTheirLevelsStyleAndLoseTheirMarks)
{
    Style style;
    // The colours differ only in their lowest bits, so equality alone tells each heading level
    // from the body.
    style.bodyColour = juce::Colour (0xff000001);
    style.h1Colour = juce::Colour (0xff000002);
    style.h2Colour = juce::Colour (0xff000003);
    style.h3Colour = juce::Colour (0xff000004);
    // A bold serif font at 10 pixels: the appended run must keep the family and boldness but take
    // the height of its own level.
    style.font = juce::Font (juce::Font::getDefaultSerifFontName(), 10.0f, juce::Font::bold);

    // A heading loses its marks and the spaces around them, but a tab after "# " stays; body lines
    // are trimmed of spaces and tabs at both ends, and "####" or "#" without a space stays as
    // text.
    const AppendCase cases[] = {
        { "# Title #", "Title", 30, style.h1Colour },  { "#  Spaced  # ", "Spaced", 30, style.h1Colour },
        { "## Two", "Two", 18, style.h2Colour },       { "### Three ##", "Three", 16, style.h3Colour },
        { "#### Four", "#### Four", 14, style.bodyColour }, { "#Tag", "#Tag", 14, style.bodyColour },
        { " # not", "# not", 14, style.bodyColour },   { "\t body \t", "body", 14, style.bodyColour },
        { "# \ttab", "\ttab", 30, style.h1Colour },
    };
    for (auto& c : cases)
    {
        juce::AttributedString string;
        string.append ("before ");
        Kest::appendMarkdownLine (style, string, c.line);

        // Two attributes: the "before " text appended first and the one run appendMarkdownLine
        // adds for the line.
        ASSERT_EQ (string.getNumAttributes(), 2) << c.line;
        EXPECT_EQ (string.getText(), juce::String ("before ") + c.text) << c.line;
        auto& attribute = string.getAttribute (1);
        EXPECT_EQ (attribute.font.getHeight(), c.height) << c.line;
        EXPECT_EQ (attribute.font.getTypefaceName(), style.font.getTypefaceName()) << c.line;
        EXPECT_TRUE (attribute.font.isBold()) << c.line;
        EXPECT_EQ (attribute.colour, c.colour) << c.line;
    }
}

TEST (MarkdownBlock, TextBlocksTakeTheirStylesSpacingAndAtLeast15Pixels)
{
    Style style;
    style.h1SpaceBefore = 3;
    style.h1SpaceAfter = 4;
    style.h3SpaceBefore = 7;
    style.h3SpaceAfter = 9;
    style.h2Colour = juce::Colours::red;

    // Seven items: the leading empty one, three headings, the body line, the rule and the blank
    // line from the trailing line feed.
    auto document = Kest::parseMarkdown (style, "# One\n## Two\n### Three\nbody\n---\n", 300);
    auto& items = groupOf (document).items;
    ASSERT_EQ (items.size(), 7u);

    auto& h1 = dynamic_cast<MarkdownText&> (*items[1]);
    EXPECT_EQ (h1.spaceBefore, 3);
    EXPECT_EQ (h1.spaceAfter, 4);
    // The h1 height is its layout height plus 3 before and 4 after; the 15-pixel floor does not
    // show here, because the 30-pixel layout is already taller.
    EXPECT_EQ (h1.getHeight(), (int) h1.textLayout.getHeight() + 7);
    EXPECT_GT (h1.textLayout.getHeight(), 15.0f);

    auto& h2 = dynamic_cast<MarkdownText&> (*items[2]);
    EXPECT_EQ (h2.textLayout.getLine (0).runs[0]->colour, juce::Colours::red);

    auto& h3 = dynamic_cast<MarkdownText&> (*items[3]);
    // The h3 height is its text height with a floor of 15, plus 7 before and 9 after.
    EXPECT_EQ (h3.getHeight(), juce::jmax (15, (int) h3.textLayout.getHeight()) + 16);

    // A one-line paragraph in a 14-pixel font is shorter than 15 pixels, and the block is 15 high.
    auto& body = dynamic_cast<MarkdownText&> (*items[4]);
    EXPECT_LT (body.textLayout.getHeight(), 15.0f);
    EXPECT_EQ (body.getHeight(), 15);
    EXPECT_EQ (body.getWidth(), 300);

    EXPECT_EQ (items[5]->getHeight(), 15);
    EXPECT_EQ (items[5]->getWidth(), 300);
    EXPECT_EQ (items[6]->getHeight(), 15);
    // The blank line from the trailing line feed is 15 high but has zero width, unlike the rule,
    // which spans all 300.
    EXPECT_EQ (items[6]->getWidth(), 0);

    int sum = 0;
    for (auto& item : items)
        sum += item->getHeight();
    // The document's height is the sum of its blocks' heights, the leading empty one included.
    EXPECT_EQ (document->getHeight(), sum);
}

TEST (MarkdownBlock, TextWrapsWithinTheWidthLessIndentAndBulletColumn)
{
    const juce::String words = "many words that wrap over several lines of a narrow column of text";
    auto wide = Kest::parseMarkdown ({}, "\t* " + words, 1000);
    auto narrow = Kest::parseMarkdown ({}, "\t* " + words, 200);

    auto& wideText = dynamic_cast<MarkdownText&> (*groupOf (wide).items[1]);
    auto& narrowText = dynamic_cast<MarkdownText&> (*groupOf (narrow).items[1]);
    EXPECT_EQ (wideText.textLayout.getNumLines(), 1);
    EXPECT_GT (narrowText.textLayout.getNumLines(), 2);
    // The tab and the list item give an indent of 42, and the bullet column takes 14 more, leaving
    // at most 144 of the 200 for the wrapped text.
    EXPECT_LE (narrowText.textLayout.getWidth(), 200.0f - 42.0f - 14.0f);
    EXPECT_GT (narrow->getHeight(), wide->getHeight());
}

TEST (MarkdownPlainText, BlocksReadAsTheirTextsWithLineEnds)
{
    struct Case
    {
        const char* markdown;
        const char* plain;
    };
    // Each text block reads as its text plus a line end, and each rule or blank line as two line
    // ends. Heading marks go unless the heading is indented or sits inside a list item, and
    // bullets and numbers are dropped.
    const Case cases[] = {
        { "# Heading #\n---\n* item text", "Heading\n\n\nitem text\n" },
        { "", "" },
        { "one\n\ntwo", "one\n\n\ntwo\n" },
        { "  ## 3.1.1 ", "## 3.1.1\n" },
        { "## 3.1.1", "3.1.1\n" },
        { "\t1. first step", "first step\n" },
        { "2023 a good year", "a good year\n" },
        { "* # Big", "# Big\n" },
        { "___", "\n\n" },
    };
    for (auto& c : cases)
        EXPECT_EQ (Kest::parseMarkdown ({}, c.markdown, 400)->getPlainText(), juce::String (c.plain)) << c.markdown;
}

/** A block that notes where it was asked to draw. */
struct RecordingItem : public MarkdownItem
{
    // Holds a reference to the caller's log, which must outlive the item.
    RecordingItem (int h, std::vector<juce::Rectangle<float>>& log) : height (h), areas (log) {}
    // Records the area exactly as the group passes it, so the test sees each strip's position and
    // height.
    void draw (juce::Graphics&, juce::Rectangle<float>& area) override { areas.push_back (area); }
    int getHeight() override { return height; }

    int height;
    std::vector<juce::Rectangle<float>>& areas;
};

TEST (MarkdownGroup, StacksItsBlocksInStripsCutToTheArea)
{
    std::vector<juce::Rectangle<float>> areas;
    MarkdownGroup group (90);
    // The heights total 110, more than the 60-high area. Each block gets a strip cut from the top
    // of what is left: 10, 0 and 30 fit, the 50-high block gets only the 20 left (47 to 67), and
    // the last block gets a zero-height strip but is still asked to draw.
    for (int height : { 10, 0, 30, 50, 20 })
        group.items.push_back (std::make_unique<RecordingItem> (height, areas));

    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Rectangle<float> area (5.0f, 7.0f, 90.0f, 60.0f);
    group.draw (g, area);

    const std::vector<juce::Rectangle<float>> expected {
        { 5, 7, 90, 10 }, { 5, 17, 90, 0 }, { 5, 17, 90, 30 }, { 5, 47, 90, 20 }, { 5, 67, 90, 0 },
    };
    EXPECT_EQ (areas, expected);
    // getHeight sums the blocks' heights, 110, whatever area was drawn into; the width is the 90
    // given to the constructor.
    EXPECT_EQ (group.getHeight(), 110);
    EXPECT_EQ (group.getWidth(), 90);
    // The recording items keep the base's empty plain text, so the group's text is empty too.
    EXPECT_TRUE (group.getPlainText().isEmpty());
}

TEST (MarkdownItem, TheBaseIsAnEmptyBlock)
{
    MarkdownItem empty;
    EXPECT_EQ (empty.getHeight(), 0);
    EXPECT_EQ (empty.getWidth(), 0);
    EXPECT_TRUE (empty.getPlainText().isEmpty());
}

//==============================================================================
TEST (MarkdownViewer, StartsWithItsDefaults)
{
    Kest::MarkdownViewerComponent viewer ("# Hello");

    EXPECT_EQ (viewer.findColour (Kest::MarkdownViewerComponent::backgroundColourId), juce::Colour (0x80000000));
    EXPECT_TRUE (viewer.isColourSpecified (Kest::MarkdownViewerComponent::backgroundColourId));
    // The 12-pixel bar thickness is what the sizing tests below subtract from the viewer's width.
    EXPECT_EQ (viewer.getScrollBarThickness(), 12);
    EXPECT_TRUE (viewer.isVerticalScrollBarShown());
    EXPECT_FALSE (viewer.isHorizontalScrollBarShown());
    EXPECT_TRUE (viewer.getWantsKeyboardFocus());
    // The viewer takes focus for the scrolling keys; its content does not.
    EXPECT_FALSE (viewer.content.getWantsKeyboardFocus());
    EXPECT_EQ (viewer.getViewedComponent(), &viewer.content);

    // A 20-pixel margin on every side of the document, which is why the content comes out 40
    // larger than the document in both directions below.
    EXPECT_EQ (viewer.content.margin, 20);
    EXPECT_EQ (viewer.content.markdown, "# Hello");
    ASSERT_NE (viewer.content.document, nullptr);
    EXPECT_EQ (viewer.content.document->getPlainText(), "Hello\n");

    const Style& style = viewer.content.style;
    for (auto colour : { style.bodyColour, style.h1Colour, style.h2Colour, style.h3Colour, style.ruleColour })
        EXPECT_EQ (colour, juce::Colours::white);
    EXPECT_EQ (style.font, juce::Font());
    EXPECT_EQ (style.bodyHeight, 14.0f);
    EXPECT_EQ (style.h1Height, 30.0f);
    EXPECT_EQ (style.h2Height, 18.0f);
    EXPECT_EQ (style.h3Height, 16.0f);
    EXPECT_EQ (style.h1SpaceBefore, 15);
    EXPECT_EQ (style.h2SpaceBefore, 10);
    EXPECT_EQ (style.h3SpaceBefore, 5);
    EXPECT_EQ (style.h1SpaceAfter, 15);
    EXPECT_EQ (style.h2SpaceAfter, 10);
    EXPECT_EQ (style.h3SpaceAfter, 5);
    EXPECT_EQ (style.lineSpacing, 0.0f);
    EXPECT_EQ (style.cornerRadius, 0.0f);
}

struct SizeCase
{
    int viewerWidth;
    int documentWidth;
};

TEST (MarkdownViewer, LaysTheTextOutForItsWidthLessTheScrollBarWithAtLeast200)
{
    // The document's width is the viewer's width less the 12-pixel bar and 40 of margin, but never
    // below 160: 213 − 52 = 161 and 500 − 52 = 448, while 212 and anything narrower give 160.
    const SizeCase cases[] = { { 0, 160 }, { 100, 160 }, { 212, 160 }, { 213, 161 }, { 500, 448 } };
    for (auto& c : cases)
    {
        // A fresh viewer for each case, so each width is that viewer's first layout.
        Kest::MarkdownViewerComponent empty ("");
        empty.setSize (c.viewerWidth, 300);
        EXPECT_EQ (empty.content.document->getWidth(), c.documentWidth) << c.viewerWidth;
        EXPECT_EQ (empty.content.getWidth(), c.documentWidth + 40) << c.viewerWidth;
        // An empty text has a zero-height document, so the content is just its two 20-pixel
        // margins.
        EXPECT_EQ (empty.content.getHeight(), 40) << c.viewerWidth;
    }
}

TEST (MarkdownViewer, LaysOutAgainOnEveryTextStyleAndWidthChange)
{
    const juce::String paragraph = "a paragraph long enough to wrap into several lines when the viewer is narrow";
    Kest::MarkdownViewerComponent viewer ("");
    viewer.setSize (1000, 400);

    viewer.setText (paragraph);
    EXPECT_EQ (viewer.content.markdown, paragraph);
    EXPECT_EQ (viewer.content.getHeight(), viewer.content.document->getHeight() + 40);
    const int wideHeight = viewer.content.getHeight();

    viewer.setSize (240, 400);
    // 240 − 12 = 228 for the content; the narrower document wraps the paragraph into more lines.
    EXPECT_EQ (viewer.content.getWidth(), 228);
    EXPECT_GT (viewer.content.getHeight(), wideHeight);
    viewer.setSize (1000, 400);
    EXPECT_EQ (viewer.content.getHeight(), wideHeight);

    auto* parsed = viewer.content.document.get();
    viewer.setSize (1000, 150);
    EXPECT_EQ (viewer.content.document.get(), parsed) << "a change of height alone parses nothing";

    Style bigger;
    bigger.bodyHeight = 40.0f;
    bigger.ruleColour = juce::Colours::red;
    viewer.setStyle (bigger);
    EXPECT_EQ (viewer.content.style.ruleColour, juce::Colours::red);
    // A 40-pixel body font makes the same paragraph taller, which shows that setStyle lays the
    // text out again.
    EXPECT_GT (viewer.content.getHeight(), wideHeight);

    // margin is a plain field, so it takes effect only at the next layout, which setText triggers
    // here.
    viewer.content.margin = 5;
    viewer.setText ("---\n---");
    // 1000 − 12 − 2 × 5 = 978 wide; the two 15-high rules plus 10 of margin make the content 40
    // high.
    EXPECT_EQ (viewer.content.document->getWidth(), 1000 - 12 - 10);
    EXPECT_EQ (viewer.content.getBounds(), juce::Rectangle<int> (0, 0, 1000 - 12, 30 + 10));
    EXPECT_EQ (viewer.content.document->getPlainText(), "\n\n\n\n");
}

TEST (MarkdownViewer, CarriageReturnsChangeNothing)
{
    Kest::MarkdownViewerComponent unix ("# Notes\n\n* one\n  more\n---\n"), windows ("# Notes\r\n\r\n* one\r\n  more\r\n---\r\n");
    unix.setSize (300, 200);
    windows.setSize (300, 200);
    EXPECT_EQ (unix.content.getBounds(), windows.content.getBounds());
    EXPECT_EQ (unix.content.document->getPlainText(), windows.content.document->getPlainText());
}

//==============================================================================
using Kest::Test::inkBounds;
using Kest::Test::render;

/** Seconds taken by `work`. */
double secondsFor (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

/** The plain text of the document's last block. */
juce::String lastBlockText (Kest::MarkdownViewerComponent& viewer)
{
    // A reference cast, so a document that is not a group throws std::bad_cast rather than giving
    // null.
    auto& items = dynamic_cast<MarkdownGroup&> (*viewer.content.document).items;
    return items.back()->getPlainText();
}

TEST (MarkdownViewer, AHugeTextIsCutWithAMarkAndOpensQuickly)
{
    // As much as a version-history reply may hold: 4 MiB of short lines.
    juce::MemoryOutputStream text;
    // 4 << 20 is 4 MiB; 16-byte lines are appended until the stream reaches that size.
    while (text.getDataSize() < (size_t) (4 << 20))
        text << "- fixed a crash\n";

    Kest::MarkdownViewerComponent viewer ("");
    viewer.setSize (800, 500);
    // Under 100 ms here; the bound tells a viewer that lays out every line (many seconds) from a
    // slow machine.
    EXPECT_LT (secondsFor ([&] { viewer.setText (text.toString()); }), 3.0);

    auto& items = dynamic_cast<MarkdownGroup&> (*viewer.content.document).items;
    // The parser keeps no more than markdownMaxLines lines; the slack of three covers the leading
    // empty item and the block that holds the mark.
    EXPECT_LE ((int) items.size(), Kest::markdownMaxLines + 3);
    EXPECT_EQ (lastBlockText (viewer), Kest::markdownCutTextMark + "\n") << "the cut is marked at the end";
    // The first kept block is the text's first list item, with its dash dropped.
    EXPECT_EQ (items[1]->getPlainText(), "fixed a crash\n");
    EXPECT_EQ (viewer.content.getHeight(), viewer.content.document->getHeight() + 40);

    // A text within the limits is shown whole, without the mark.
    viewer.setText ("# Notes\n\n- one\n- two");
    // setText replaces the cut document entirely, so no mark lingers after a short text.
    EXPECT_EQ (lastBlockText (viewer), "two\n");
}

TEST (MarkdownViewer, AVeryLongLineIsCutWithAMarkAndDrawnInsideTheView)
{
    struct LineCase
    {
        const char* name;
        juce::String line;
    };
    // Three shapes of over-long line: one unbreakable word, a run of many words, and a list item;
    // each is followed by a short line that must survive as a block of its own.
    const LineCase cases[] = {
        { "one word", juce::String::repeatedString ("x", 5000000) },
        { "words without a blank line", juce::String::repeatedString ("word ", 1000000) },
        { "a list item", "* " + juce::String::repeatedString ("y", 3000000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Kest::MarkdownViewerComponent viewer ("");
        viewer.setSize (600, 400);
        EXPECT_LT (secondsFor ([&] { viewer.setText (c.line + "\nafter"); }), 3.0);

        auto& items = dynamic_cast<MarkdownGroup&> (*viewer.content.document).items;
        // Three items: the leading empty one, the whole cut line as a single block, and "after".
        ASSERT_EQ (items.size(), 3u) << "the line and the one after it";
        const auto cut = items[1]->getPlainText();
        EXPECT_TRUE (cut.endsWith (Kest::markdownCutLineMark + "\n")) << cut.getLastCharacters (20);
        // The kept text may run up to four characters past markdownMaxLineLength to leave room for
        // what the cut adds.
        EXPECT_LE (cut.length(), Kest::markdownMaxLineLength + 4);
        EXPECT_EQ (items[2]->getPlainText(), "after\n");

        // Drawn from the top and scrolled to the end: the glyphs stay where the renderer can place them.
        auto top = render (viewer);
        EXPECT_TRUE (top.isValid());
        // Scrolling to the content's full height moves the view to its bottom, and drawing there
        // must still give a valid image.
        viewer.setViewPosition (0, viewer.content.getHeight());
        auto end = render (viewer);
        EXPECT_TRUE (end.isValid());
    }
}

TEST (MarkdownViewer, AResizeWrapsTheBlocksAgainWithoutParsing)
{
    juce::String text;
    for (int i = 0; i < 50; ++i)
        text << "* a list item long enough to wrap into two or three lines when the viewer is narrow " << i << "\n";

    Kest::MarkdownViewerComponent viewer (text);
    viewer.setSize (900, 400);
    auto* parsed = viewer.content.document.get();
    // Widths on both sides of the first layout, including 300 and 301 one pixel apart, must match
    // a fresh parse at that width while the document object stays the same.
    for (const int width : { 300, 301, 650, 900 })
    {
        viewer.setSize (width, 400);
        EXPECT_EQ (viewer.content.document.get(), parsed) << width;

        Kest::MarkdownViewerComponent fresh (text);
        fresh.setSize (width, 400);
        EXPECT_EQ (viewer.content.getBounds(), fresh.content.getBounds()) << "as if parsed for that width: " << width;
    }
}


/** The shape of a laid-out text block: where it sits and how its lines and bullet came out. */
juce::String shapeOf (MarkdownItem& item)
{
    juce::String shape;
    shape << item.getHeight() << " " << item.getWidth();
    if (auto* text = dynamic_cast<MarkdownText*> (&item))
        shape << " indent " << text->indent << " column " << text->bulletWidth << " lines " << text->textLayout.getNumLines()
              << " bullet " << text->bulletLayout.getWidth();
    return shape;
}

/** Whether two pictures have the same size and pixels. */
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes differ at once; otherwise every pixel's ARGB is compared.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (Kest::Test::argbAt (a, x, y) != Kest::Test::argbAt (b, x, y))
                return false;
    return true;
}

TEST (MarkdownViewer, ALongTextShowsItsTopAtOnceAndLaysOutTheRestAStepPerMessage)
{
    // List items whose wrapped lines carry on their indentation, past the steps' boundaries, with
    // headings, rules and numbers between them.
    juce::String text;
    for (int i = 1; i <= 1000; ++i)
    {
        // Tab-indented star items, so every block carries an indent and a bullet column into the
        // stepwise layout.
        text << "\t* a change worth a line of its own, number " << i << "\n";
        // Every seventh item is followed by a continuation line, a level-two heading, a rule, a
        // numbered item and a blank line, so the kinds of block mix all through the text.
        if (i % 7 == 0)
            text << "its second line\n" << "## " << i << "\n---\n" << i << ". numbered\n\n";
    }

    Kest::MarkdownViewerComponent viewer ("");
    viewer.setSize (500, 300);
    viewer.setText (text);
    // The same text laid out in one go at the same width; the stepwise layout must end up matching
    // it block for block.
    auto whole = Kest::parseMarkdown (viewer.content.style, text, viewer.content.document->getWidth());

    // The view is filled, the rest waits; a reader still gets the whole text.
    EXPECT_TRUE (viewer.isLayingOut());
    // After setText, only enough is laid out to fill the 300-high view: the content is at least as
    // tall as the viewer but shorter than the full document plus margins.
    EXPECT_GE (viewer.content.getHeight(), viewer.getHeight());
    EXPECT_LT (viewer.content.getHeight(), whole->getHeight() + 40);
    // The plain text is complete at once, so a screen reader does not wait for the stepwise
    // layout.
    EXPECT_EQ (viewer.content.document->getPlainText(), whole->getPlainText());
    // The text's pixels, without the scroll bar, whose thumb shrinks as the document grows.
    const auto textPixels = [&viewer] { return render (viewer).getClippedImage ({ viewer.getViewWidth(), viewer.getHeight() }); };
    const auto top = textPixels();

    // Runs the message loop until the layout finishes, up to the given limit; each message lays
    // out one more step.
    ASSERT_TRUE (Kest::Test::pumpUntil ([&] { return ! viewer.isLayingOut(); }, 10000));
    EXPECT_EQ (viewer.content.getHeight(), whole->getHeight() + 40);
    auto& laidOut = groupOf (viewer.content.document).items;
    auto& atOnce = groupOf (whole).items;
    ASSERT_EQ (laidOut.size(), atOnce.size());
    for (size_t i = 0; i < laidOut.size(); ++i)
        ASSERT_EQ (shapeOf (*laidOut[i]), shapeOf (*atOnce[i])) << "block " << i;
    EXPECT_TRUE (samePixels (textPixels(), top)) << "the top shows as it did";

    // A viewer that goes while it lays out leaves nothing behind to run: the slice it had asked
    // for would have run before a message posted afterwards.
    auto going = std::make_unique<Kest::MarkdownViewerComponent> (text);
    going->setSize (500, 300);
    EXPECT_TRUE (going->isLayingOut());
    // Destroys the viewer while a layout step is still queued; running the posted messages
    // afterwards shows that nothing it scheduled still reaches it.
    going.reset();
    EXPECT_TRUE (Kest::Test::runPostedMessages());
}

TEST (MarkdownViewerPaint, BackgroundIsHalfBlackAndRoundedWhenAsked)
{
    Kest::MarkdownViewerComponent viewer ("");
    viewer.setSize (200, 100);

    auto square = render (viewer);
    // With a corner radius of 0, the default half-black background fills the whole viewer, corners
    // included.
    EXPECT_EQ (square.getPixelAt (0, 0), juce::Colour (0x80000000));
    EXPECT_EQ (square.getPixelAt (100, 50), juce::Colour (0x80000000));

    Style rounded;
    rounded.cornerRadius = 8.0f;
    viewer.setStyle (rounded);
    viewer.setColour (Kest::MarkdownViewerComponent::backgroundColourId, juce::Colours::blue);
    auto image = render (viewer);
    // With an 8-pixel radius, the corners stay transparent while the middle and the top edge take
    // the new colour.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (199, 99).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 50), juce::Colours::blue);
    EXPECT_EQ (image.getPixelAt (100, 0), juce::Colours::blue);
}

TEST (MarkdownViewerPaint, RuleIsOnePixelAcrossTheMiddleOfItsBlockInsideTheMargin)
{
    Kest::MarkdownViewerComponent viewer ("---");
    Style style;
    style.ruleColour = juce::Colours::red;
    viewer.setStyle (style);
    viewer.setSize (212, 100); // the content is 200 wide: a 160-pixel document in a 20-pixel margin

    auto image = render (viewer.content);
    ASSERT_EQ (image.getWidth(), 200);
    // The rule's block starts at the margin, 20, and is 15 high: its middle, 27.5, is cut to 27.
    EXPECT_EQ (image.getPixelAt (100, 27), juce::Colours::red);
    // The rule spans only the 160-pixel document, from 20 to 180, and is one pixel high.
    EXPECT_EQ (inkBounds (image), juce::Rectangle<int> (20, 27, 160, 1));
}

TEST (MarkdownViewerPaint, TextIsClippedToTheMargin)
{
    Kest::MarkdownViewerComponent viewer ("Averyveryverylongwordthatcannotwrapanywhereinsideanarrowviewerofthiswidth");
    viewer.setSize (212, 100);

    auto image = render (viewer.content);
    auto ink = inkBounds (image);
    EXPECT_GE (ink.getX(), 20);
    // The unbreakable word runs past the document's width but is clipped at 180, the right edge of
    // the 160-wide document inside the margin.
    EXPECT_EQ (ink.getRight(), 180);
}

TEST (MarkdownViewerPaint, BulletSitsInItsColumnAfterTheIndentAndTheTextAfterIt)
{
    Kest::MarkdownViewerComponent viewer ("  * item");
    viewer.setSize (412, 100);
    auto& text = dynamic_cast<MarkdownText&> (*groupOf (viewer.content.document).items[1]);
    ASSERT_EQ (text.indent, 28);

    auto image = render (viewer.content);
    // The bullet column starts at the 20-pixel margin plus the indent of 28 and is 14 wide; the
    // text starts where the column ends.
    const int bulletLeft = 20 + 28, textLeft = bulletLeft + 14;
    auto bulletInk = inkBounds (image.getClippedImage ({ 0, 0, textLeft, 100 }));
    EXPECT_GE (bulletInk.getX(), bulletLeft);
    EXPECT_LE (bulletInk.getRight(), textLeft);

    auto textInk = inkBounds (image.getClippedImage ({ textLeft, 0, 412 - textLeft, 100 }));
    EXPECT_FALSE (textInk.isEmpty());
    // The text's ink begins within 5 pixels of the column's end, so the text is not pushed further
    // right.
    EXPECT_LT (textInk.getX(), 5);
}

TEST (MarkdownViewerPaint, AYearBulletDoesNotRunIntoItsText)
{
    Kest::MarkdownViewerComponent viewer ("2023 was the year");
    viewer.setSize (412, 100);
    auto& text = dynamic_cast<MarkdownText&> (*groupOf (viewer.content.document).items[1]);

    auto image = render (viewer.content);
    // A year bullet widens the column, so the text starts after the margin, the indent and that
    // wider column.
    const int textLeft = 20 + text.indent + text.bulletWidth;
    auto yearInk = inkBounds (image.getClippedImage ({ 0, 0, textLeft, 100 }));
    // The year starts just after the 14-pixel indent a list item gets.
    EXPECT_GE (yearInk.getX(), 20 + 14);
    EXPECT_LT (yearInk.getX(), 20 + 14 + 4);
    // The year ends at least a few pixels before the text begins.
    EXPECT_LT (yearInk.getRight(), textLeft - 2);
}

TEST (MarkdownViewerPaint, HeadingKeepsItsSpaceAboveAndBelow)
{
    Kest::MarkdownViewerComponent viewer ("# Title\n---");
    Style style;
    style.h1SpaceBefore = 25;
    style.h1SpaceAfter = 12;
    viewer.setStyle (style);
    viewer.setSize (412, 200);

    auto& heading = dynamic_cast<MarkdownText&> (*groupOf (viewer.content.document).items[1]);
    // The heading block's height includes both of its spaces, so its ink must lie between margin
    // plus space before and the rule's top minus space after.
    const int headingTop = 20 + 25;
    const int ruleTop = 20 + heading.getHeight();
    const int headingBottom = ruleTop - 12;

    auto image = render (viewer.content);
    auto headingInk = inkBounds (image.getClippedImage ({ 0, 0, 412, ruleTop }));
    EXPECT_GE (headingInk.getY(), headingTop);
    EXPECT_LE (headingInk.getBottom(), headingBottom);
    // The rule's block is 15 high and drawn at its middle, 7 below its top, so ink there shows the
    // rule follows the heading's space after.
    EXPECT_GT (image.getPixelAt (100, ruleTop + 7).getAlpha(), 0);
}

//==============================================================================
/** A viewer with 80 list items, 300 x 200, in a window on the desktop. */
class ShownMarkdownViewer : public ::testing::Test
{
protected:
    // The window is shown so that focus, keys and wheel events reach the viewer as they would on
    // the desktop; the heading and 80 items overflow the 200-high view, so it can scroll.
    ShownMarkdownViewer()
    {
        juce::String text = "# Release notes\n";
        for (int i = 1; i <= 80; ++i)
            text << "* change number " << i << "\n";
        viewer.setText (text);
        viewer.setTitle ("Release notes");
        window.addAndMakeVisible (viewer);
        viewer.setBounds (window.getLocalBounds());
        window.show();
    }

    // Declared before the viewer, so it is destroyed after the viewer it holds.
    Kest::Test::TestWindow window { { 100, 100, 300, 200 } };
    Kest::MarkdownViewerComponent viewer { "" };
};

TEST_F (ShownMarkdownViewer, ReadsAsStaticTextWithThePlainTextAsItsValue)
{
    auto* handler = viewer.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (handler->getTitle(), "Release notes");

    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    // The value is the document's plain text: the heading without its mark, then one line per item
    // without its bullet.
    EXPECT_TRUE (value->getCurrentValueAsString().startsWith ("Release notes\nchange number 1\nchange number 2\n"));

    // The value is read-only: setting it changes nothing, and reading it gives the plain text
    // again.
    value->setValueAsString ("something else");
    EXPECT_EQ (value->getCurrentValueAsString(), viewer.content.document->getPlainText());

    viewer.setText ("## 3.1.1\n---\n- Faster start");
    EXPECT_EQ (value->getCurrentValueAsString(), "3.1.1\n\n\nFaster start\n");

    // With no document, the value reads as empty.
    viewer.content.document.reset();
    EXPECT_EQ (value->getCurrentValueAsString(), "");
    viewer.setText ("");
    EXPECT_EQ (value->getCurrentValueAsString(), "");
}

TEST_F (ShownMarkdownViewer, KeysAndTheWheelScrollVerticallyOnly)
{
    EXPECT_TRUE (viewer.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewer.getHorizontalScrollBar().isVisible());
    EXPECT_EQ (viewer.getViewWidth(), 300 - 12);
    EXPECT_EQ (viewer.content.getWidth(), 300 - 12);

    viewer.grabKeyboardFocus();
    // On a real window, focus arrives through the message loop, so the test waits for it.
    ASSERT_TRUE (Kest::Test::pumpUntil ([this] { return viewer.hasKeyboardFocus (false); }));

    // The scroll bar tells the viewport about a key's move through the message loop.
    const auto press = [this] (int keyCode, std::function<bool()> moved) {
        EXPECT_TRUE (Kest::Test::pressKey (viewer, juce::KeyPress (keyCode)));
        Kest::Test::pumpUntil (moved, 10000);
    };

    press (juce::KeyPress::downKey, [&] { return viewer.getViewPositionY() > 0; });
    const int afterDown = viewer.getViewPositionY();
    EXPECT_GT (afterDown, 0);

    press (juce::KeyPress::pageDownKey, [&] { return viewer.getViewPositionY() > afterDown; });
    EXPECT_GT (viewer.getViewPositionY(), afterDown);

    // End scrolls to the content's height less the 200-high view.
    const int bottom = viewer.content.getHeight() - 200;
    press (juce::KeyPress::endKey, [&] { return viewer.getViewPositionY() == bottom; });
    EXPECT_EQ (viewer.getViewPositionY(), bottom);

    press (juce::KeyPress::homeKey, [&] { return viewer.getViewPositionY() == 0; });
    EXPECT_EQ (viewer.getViewPositionY(), 0);

    // A negative wheel delta scrolls down, and the horizontal position stays at 0 because there is
    // no horizontal bar.
    Kest::Test::Mouse::wheel (viewer, { 100.0f, 100.0f }, -1.0f);
    Kest::Test::pumpUntil ([&] { return viewer.getViewPositionY() > 0; }, 10000);
    EXPECT_GT (viewer.getViewPositionY(), 0);
    EXPECT_EQ (viewer.getViewPositionX(), 0);
}

TEST_F (ShownMarkdownViewer, ShortTextShowsNoScrollBar)
{
    viewer.setText ("one line");
    // One line fits, so the vertical bar hides, yet the content's width still leaves out the bar's
    // 12 pixels.
    EXPECT_FALSE (viewer.getVerticalScrollBar().isVisible());
    EXPECT_EQ (viewer.content.getWidth(), 300 - 12);
}
} // namespace
