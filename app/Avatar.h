#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round account button of the main window: the account's picture ("avatar.png" in the data
    folder) inside a ring, drawn with more contrast while the mouse is over it. Its accessible
    name is "user menu"; the main component opens the account menu on a click. It takes the
    keyboard focus through navigation, never from a click. Message thread only. */
class GUI_Avatar : public juce::Button
{
public:
    /** The picture is decoded only when its header declares no side longer than this... */
    static constexpr int maxDeclaredSize = 4096;
    /** ...and kept at most this large (the button is 49 pixels wide). */
    static constexpr int maxPictureSize = 256;

    GUI_Avatar();
    ~GUI_Avatar() override;

    /** Reads the picture again: a null image when the file is missing, unreadable or too large;
        its higher-contrast copy (contrast raised by 30) is made from the capped picture. */
    void loadAvatar();

    /** The ring (thickness 2) in the palette's text colour, and the picture (the contrast copy
        when highlighted) fitted and centred in the circle 5 pixels inside the button. */
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** 0: the account picture; 1: the same with more contrast. */
    juce::Image images[2];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
