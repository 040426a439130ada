// Screens of the application shell's small components: the loading screen in its two states and
// the account avatar at rest and under the mouse, on the content background.
#include "tests/screens/Screens.h"

#include "app/Avatar.h"
#include "app/LoadingScreen.h"
#include "modules/core/Globals.h"
#include "tests/support/StandinServer.h"
#include "views/Palette.h"

using namespace Kest::Test;

namespace
{
/** The content background with one component on it, laid out by `layout`. */
class OnBackground : public juce::Component
{
public:
    // The panel keeps only a reference to the child, so the child has to outlive it; both screens
    // declare the child before the panel, which destroys the panel first. Only the width and
    // height of `size` are used, so { 120, 90 } gives a 120 x 90 panel, while `childBounds` places
    // the child inside it.
    OnBackground (juce::Component& c, juce::Rectangle<int> size, juce::Rectangle<int> childBounds) : child (c)
    {
        setSize (size.getWidth(), size.getHeight());
        addAndMakeVisible (child);
        child.setBounds (childBounds);
    }

    // The fill covers the whole panel, so any part the child leaves uncovered shows the content
    // background in the capture.
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

private:
    juce::Component& child;
};

/** The demo account's picture as the signed-in account's "avatar.png". */
void storeDemoAvatar()
{
    const juce::File picture (juce::String ((StandinServer::demoFixtures() / "avatars" / "demo.png").string()));
    // The data folder is created first so that the target folder for "avatar.png" exists before
    // the copy.
    dataFolder.createDirectory();
    picture.copyFileTo (dataFolder.getChildFile ("avatar.png"));
}
} // namespace

KEST_SCREEN (shell_loading_screen)
{
    Kest::Screens::Gallery gallery ("Loading screen");
    gallery.row ("While the catalogue loads, and for an account without products (spinner hidden)");
    // The first pass (false) keeps the spinner and the second (true) hides it. Each pass builds
    // its own loading screen and panel and closes the windows afterwards, so the two captures
    // share nothing.
    for (const bool noProducts : { false, true })
    {
        GUI_LoadingScreen loading;
        loading.noProducts = noProducts;
        loading.spinner.setVisible (! noProducts);
        OnBackground panel (loading, { 560, 240 }, { 0, 0, 560, 240 });
        screen.show (panel);
        loading.setVisible (true);
        screen.wait (700);
        gallery.add (noProducts ? "no products" : "loading", screen.capture (panel));
        screen.closeWindows();
    }
    return gallery.render (screen.lookAndFeel());
}

KEST_SCREEN (shell_avatar)
{
    GUI_Avatar avatar;
    OnBackground panel (avatar, { 120, 90 }, { 36, 21, 49, 49 });
    auto& window = screen.show (panel);

    Kest::Screens::Gallery gallery ("Account avatar");
    // The picture row comes first. loadAvatar runs after each change to "avatar.png", so the
    // component reads the file as it now stands.
    for (const bool withPicture : { true, false })
    {
        gallery.row (withPicture ? "The account's picture (49 x 49)" : "No picture stored: the ring alone");
        if (withPicture)
            storeDemoAvatar();
        else
            dataFolder.getChildFile ("avatar.png").deleteFile();
        avatar.loadAvatar();

        // The point (2, 2) lies outside the avatar's bounds (36 to 85 across, 21 to 70 down), so
        // the "normal" capture shows no hover.
        Mouse::move (window, { 2.0f, 2.0f });
        screen.wait (100);
        gallery.add ("normal", screen.capture (panel));
        Mouse::move (avatar, Mouse::centre (avatar));
        screen.wait (100);
        gallery.add ("mouse over", screen.capture (panel));
    }
    // The picture is deleted again so that later screens which use the data folder find none.
    dataFolder.getChildFile ("avatar.png").deleteFile();
    return gallery.render (screen.lookAndFeel());
}
