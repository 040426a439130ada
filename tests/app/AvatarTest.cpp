// The account button: its ring, the account picture clipped to a circle inside it, the
// higher-contrast copy while the mouse is over it, and a picture of any size kept small.
#include <gtest/gtest.h>

#include "app/Avatar.h"
#include "modules/core/Globals.h"
#include "tests/support/PeerEvents.h"
#include "views/Palette.h"

using namespace Kest::Test;

namespace
{
const juce::Colour pictureColour { 0xff4080c0 };

/** The picture colour with its contrast raised by 30: each channel c in 0..1 becomes
    (c - 0.5) x 1.69 + 0.5. */
juce::Colour contrastRaised (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (((v / 255.0 - 0.5) * 1.69 + 0.5) * 255.0)); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()));
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

class AvatarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (dataFolder.createDirectory().wasOk());
        avatarFile.deleteFile();
    }

    void TearDown() override { avatarFile.deleteFile(); }

    void writePicture (int w, int h, juce::Colour colour = pictureColour)
    {
        juce::Image picture (juce::Image::ARGB, w, h, false);
        picture.clear (picture.getBounds(), colour);
        avatarFile.deleteFile();
        juce::FileOutputStream out (avatarFile);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    juce::File avatarFile = dataFolder.getChildFile ("avatar.png");
};
} // namespace

TEST_F (AvatarTest, IsANamedButtonThatAClickLeavesWithoutFocus)
{
    TestWindow window ({ 100, 100, 200, 200 });
    GUI_Avatar avatar;
    window.addAndMakeVisible (avatar);
    avatar.setBounds (20, 20, 49, 49);
    juce::TextButton other ("other");
    window.addAndMakeVisible (other);
    other.setBounds (100, 20, 60, 24);
    int clicks = 0;
    avatar.onClick = [&] { ++clicks; };
    window.show();
    other.grabKeyboardFocus();

    EXPECT_EQ (avatar.getName(), "");
    EXPECT_EQ (avatar.getButtonText(), "user menu");
    ASSERT_NE (avatar.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (avatar.getAccessibilityHandler()->getTitle(), "user menu");
    EXPECT_TRUE (avatar.getWantsKeyboardFocus());
    EXPECT_EQ (avatar.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    Mouse::click (avatar, Mouse::centre (avatar));
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (avatar.hasKeyboardFocus (false)) << "a click does not take the focus";
}

// A 40 x 40 button: the ring in (1, 1, 38, 38), the picture in the circle (5, 5, 30, 30), its
// higher-contrast copy while the mouse is over the button. Without a picture only the ring shows.
TEST_F (AvatarTest, DrawsThePictureInItsRingAndRaisesItsContrastUnderTheMouse)
{
    TestWindow window ({ 100, 100, 200, 200 });
    GUI_Avatar avatar;
    window.addAndMakeVisible (avatar);
    avatar.setBounds (20, 20, 40, 40);
    window.show();
    Mouse::move (window, { 150.0f, 150.0f });

    for (const bool withPicture : { true, false })
    {
        SCOPED_TRACE (withPicture ? "with a picture" : "without a picture");
        if (withPicture)
            writePicture (60, 60);
        else
            avatarFile.deleteFile();
        avatar.loadAvatar();
        EXPECT_EQ (avatar.images[0].isValid(), withPicture);

        Mouse::move (window, { 150.0f, 150.0f });
        const auto normal = render (avatar);
        Mouse::move (avatar, Mouse::centre (avatar));
        ASSERT_TRUE (avatar.isOver());
        const auto highlighted = render (avatar);

        for (const auto& [image, picture] : { std::pair { normal, pictureColour }, std::pair { highlighted, contrastRaised (pictureColour) } })
        {
            // The ring (radius 18 to 20 about the centre): its top in the middle, in the
            // palette's text colour.
            EXPECT_TRUE (near (image.getPixelAt (20, 1), Palette::text)) << image.getPixelAt (20, 1).toString();
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "outside the ring";

            // The picture fills the inner circle and nothing outside it.
            if (withPicture)
            {
                for (const auto& inside : { juce::Point { 20, 20 }, juce::Point { 20, 6 }, juce::Point { 33, 20 } })
                    EXPECT_TRUE (near (image.getPixelAt (inside.x, inside.y), picture)) << inside.toString() << ": "
                                                                                      << image.getPixelAt (inside.x, inside.y).toString();
            }
            else
            {
                EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0);
            }
            EXPECT_EQ (image.getPixelAt (7, 8).getAlpha(), 0) << "the picture's corner is clipped away";
            EXPECT_EQ (image.getPixelAt (20, 4).getAlpha(), 0) << "between ring and picture";
        }
        if (! withPicture)
        {
            EXPECT_EQ (normal.getPixelAt (20, 1), highlighted.getPixelAt (20, 1));
        }
    }
}

// The picture is the server's: one declaring a huge size is never decoded, a large one is scaled
// down before its contrast copy is made, and a picture that went away is dropped.
TEST_F (AvatarTest, KeepsThePictureSmall)
{
    GUI_Avatar avatar;

    writePicture (1200, 800);
    avatar.loadAvatar();
    EXPECT_EQ (avatar.images[0].getBounds(), juce::Rectangle<int> (0, 0, GUI_Avatar::maxPictureSize, 171));
    EXPECT_EQ (avatar.images[1].getBounds(), avatar.images[0].getBounds());
    EXPECT_TRUE (near (avatar.images[1].getPixelAt (100, 80), contrastRaised (pictureColour)));

    writePicture (GUI_Avatar::maxDeclaredSize + 1, 2);
    avatar.loadAvatar();
    EXPECT_FALSE (avatar.images[0].isValid());
    EXPECT_FALSE (avatar.images[1].isValid());

    writePicture (30, 30);
    avatar.loadAvatar();
    EXPECT_EQ (avatar.images[0].getWidth(), 30) << "a small picture stays as it is";

    avatarFile.replaceWithText ("not a picture");
    avatar.loadAvatar();
    EXPECT_FALSE (avatar.images[0].isValid());
}
