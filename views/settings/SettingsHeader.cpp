/*
 * The title fills the row; the frame sets the width later.
 */
#include "views/settings/SettingsHeader.h"

GUI_SettingsHeader::GUI_SettingsHeader()
{
    addAndMakeVisible (title);
    setSize (0, headerHeight);
}

void GUI_SettingsHeader::resized()
{
    title.setBounds (getLocalBounds());
}
