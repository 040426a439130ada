#pragma once

#include "tests/products/CatalogueTestSupport.h"

namespace Kest::Test
{
/** A manager with the family "MORVA" registered on a library folder of the test, and its
    user folder below the fixture's user-content root. */
class MorvaLibraryFixture : public FamilyFixture
{
protected:
    MorvaLibraryFixture()
    {
        library.createDirectory();
        Kest::JsonFile familySettings (ProductManager::getFamilySettingsFile ("MORVA"));
        familySettings.setString ("/library_folder", library.getFullPathName());
        familySettings.save();
        manager->addFamily ("MORVA");
    }

    /** Writes a text file as it is (line ends untouched), making its folder. */
    static void write (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
    }

    juce::File library = scratch / "lib";
    juce::File user = scratch / "user/morva";
};
} // namespace Kest::Test
