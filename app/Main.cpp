/*
 * Starts the program by handing ZubitApplication to the framework's application macro.
 */
#include "app/ZubitApplication.h"

START_JUCE_APPLICATION (ZubitApplication)
