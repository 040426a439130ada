/*
 * Supports the screens harness. KEST_SCREEN's static Registrars fill one process-wide list, and
 * the runner asks isBlank about each result. A Context makes its look and feel the framework's
 * default and owns the windows `show` opens; its destructor closes them before clearing that
 * default. Captures come from a snapshot of the component's top-level component, or, in
 * grabScreen, from ImageMagick's import cutting an area from the X root window. A Gallery collects
 * captioned pictures in rows and draws them into a single image sized to fit.
 */
#include "tests/screens/Screens.h"

#include "modules/widgets/style/LookAndFeel.h"

namespace Kest::Screens
{
// A function-local static: the Registrars of other source files call this during static
// initialisation, before a namespace-scope vector would be sure to exist.
std::vector<Entry>& registry()
{
    static std::vector<Entry> entries;
    return entries;
}

bool isBlank (const juce::Image& image)
{
    if (! image.isValid())
        return true;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Every pixel is compared with the first one, so a one-pixel image, like an invalid one,
    // counts as blank.
    const auto first = data.getPixelColour (0, 0);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (data.getPixelColour (x, y) != first)
                return false;
    return true;
}

//==============================================================================
Context::Context()
{
    setLookAndFeel (std::make_unique<Kest::LookAndFeel>());
}

Context::~Context()
{
    // The windows are closed first because they draw with the look and feel that stops being the
    // default on the next line.
    closeWindows();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void Context::setLookAndFeel (std::unique_ptr<juce::LookAndFeel> lf)
{
    // The new default is set before the move assignment destroys the old look and feel, so the
    // default never points at a destroyed object.
    juce::LookAndFeel::setDefaultLookAndFeel (lf.get());
    currentLookAndFeel = std::move (lf);
}

Kest::Test::TestWindow& Context::show (juce::Component& content, juce::Point<int> screenPosition)
{
    auto& window = *windows.emplace_back (std::make_unique<Kest::Test::TestWindow> (
        juce::Rectangle<int> (screenPosition.x, screenPosition.y, content.getWidth(), content.getHeight())));
    // The window fills with the look and feel's background colour, so a capture with a margin
    // shows it around the content.
    window.background = currentLookAndFeel->findColour (juce::ResizableWindow::backgroundColourId);
    window.addAndMakeVisible (content);
    // The window was sized to the content, so the content must sit at its origin to fill it
    // exactly.
    content.setTopLeftPosition (0, 0);
    window.show();
    return window;
}

void Context::closeWindows()
{
    windows.clear();
}

juce::Image Context::capture (juce::Component& component, int margin)
{
    auto* top = component.getTopLevelComponent();
    // The area is in the top-level component's coordinates, grown by the margin and then clipped
    // to it. For example, a viewer at 10,10 of 600×420 with margin 10 gives 0,0,620,440.
    const auto area = top->getLocalArea (&component, component.getLocalBounds()).expanded (margin);
    return top->createComponentSnapshot (area.getIntersection (top->getLocalBounds()), true);
}

juce::Image Context::grabScreen (juce::Rectangle<int> area)
{
    // A short pump first, so pending repaints reach the display before it is read.
    wait (50);
    juce::ChildProcess import;
    // import's geometry is WIDTHxHEIGHT+X+Y. For example, window bounds at 100,40 of 1121×900
    // become "1121x900+100+40".
    const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                          + juce::String (area.getX()) + "+" + juce::String (area.getY());
    // When import cannot be started, the result is an invalid image, which isBlank reports as
    // blank.
    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop", geometry, "+repage", "png:-" },
                        juce::ChildProcess::wantStdOut))
        return {};

    juce::MemoryOutputStream png;
    char buffer[65536];
    for (;;)
    {
        // Reads until the pipe gives nothing more, then waits up to ten seconds for the process to
        // exit.
        const int n = import.readProcessOutput (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        png.write (buffer, (size_t) n);
    }
    import.waitForProcessToFinish (10000);
    // The format is detected from the data, which import was told to write as PNG to standard
    // output.
    return juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
}

//==============================================================================
Gallery::Gallery (juce::String galleryTitle)
    : title (std::move (galleryTitle))
{
}

void Gallery::row (const juce::String& heading)
{
    rows.push_back ({ heading, {} });
}

void Gallery::add (const juce::String& caption, const juce::Image& picture)
{
    // A picture added before any row() call goes into a heading-less row.
    if (rows.empty())
        row ({});
    rows.back().cells.push_back ({ caption, picture });
}

juce::Image Gallery::render (juce::LookAndFeel& lf) const
{
    auto* toolkit = dynamic_cast<Kest::LookAndFeel*> (&lf);
    // Without the toolkit's look and feel, plain fonts of the same height are used.
    auto font = [toolkit] (int weight, float height) { return toolkit != nullptr ? toolkit->getFont (weight, height) : juce::Font (height); };
    const int margin = 24, gap = 20, titleHeight = 40, headingHeight = 28, captionHeight = 22;
    const auto captionFont = font (400, 12.0f);
    auto cellWidth = [&] (const Cell& cell)
    {
        // A cell is as wide as the widest of its picture, its caption, and a 60-pixel minimum.
        return juce::jmax (cell.picture.getWidth(), 60, (int) std::ceil (captionFont.getStringWidthFloat (cell.caption)));
    };

    // Each row adds heading, tallest picture, caption and gap. For example, one row of 100-pixel
    // pictures gives 24 + 40 + 28 + 100 + 22 + 20, and with the margin for the last gap (+4) the
    // total is 238.
    int width = 0, height = margin + titleHeight;
    for (const auto& r : rows)
    {
        int rowWidth = margin, rowHeight = 0;
        for (const auto& cell : r.cells)
        {
            rowWidth += cellWidth (cell) + gap;
            rowHeight = juce::jmax (rowHeight, cell.picture.getHeight());
        }
        // Every cell adds its width plus a gap; the last gap is swapped for the right margin.
        width = juce::jmax (width, rowWidth + margin - gap);
        height += headingHeight + rowHeight + captionHeight + gap;
    }
    // The width is at least 480, so a short title and narrow pictures still give a readable image.
    width = juce::jmax (width, 480);
    height += margin - gap;

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff171d22));
    g.setColour (juce::Colour (0xfff5f5f5));
    g.setFont (font (600, 22.0f));
    g.drawText (title, margin, margin, width - 2 * margin, titleHeight - 10, juce::Justification::centredLeft);

    int y = margin + titleHeight;
    for (const auto& r : rows)
    {
        g.setColour (juce::Colour (0xff94aac2));
        g.setFont (font (600, 15.0f));
        g.drawText (r.heading, margin, y, width - 2 * margin, headingHeight - 6, juce::Justification::centredLeft);
        y += headingHeight;

        int x = margin, rowHeight = 0;
        for (const auto& cell : r.cells)
        {
            g.drawImageAt (cell.picture, x, y);
            g.setColour (juce::Colour (0xff8a98a8));
            g.setFont (captionFont);
            const int w = cellWidth (cell);
            // The caption starts 4 pixels below its own picture, not below the row's tallest
            // picture.
            g.drawText (cell.caption, x, y + cell.picture.getHeight() + 4, w + 4, captionHeight - 6,
                        juce::Justification::centredLeft, false);
            rowHeight = juce::jmax (rowHeight, cell.picture.getHeight());
            x += w + gap;
        }
        y += rowHeight + captionHeight + gap;
    }
    return image;
}
} // namespace Kest::Screens
