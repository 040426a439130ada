// JSON pointers: the first line of the input is the pointer, the rest the document it is used on.
#include "fuzz/FuzzSupport.h"

#include "modules/core/JsonFile.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Kest::Fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = Kest::Fuzz::juceText (data, size);
    const auto pointer = text.upToFirstOccurrenceOf ("\n", false, false);
    auto document = Kest::Platform::parseJson (text.fromFirstOccurrenceOf ("\n", false, false));

    (void) Kest::getValueAtPointer (document, pointer, juce::var ("default"));
    Kest::setValueAtPointer (document, pointer, juce::var (42));
    (void) Kest::getValueAtPointer (document, pointer, {});
    Kest::Fuzz::endRun();
    return 0;
}
