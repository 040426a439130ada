// The licensing text of the account menu: each library's copyright file made readable (its
// licences named, its copyright lines without addresses, each licence's text), never the raw
// machine-readable fields or the maintainers' addresses.
#include <gtest/gtest.h>

#include "app/LicensingText.h"
#include "modules/core/SystemUtilities.h"

namespace
{
const char* const machineReadable = R"(Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zlib
Upstream-Contact: zlib@gzip.org
Source: http://zlib.net/
Comment: It was packaged by Michael Alan Dorman <mdorman@debian.org>
 from sources originally retrieved elsewhere.
Files-Excluded:
 contrib/ada
 win32

Files: *
Copyright: 1995-2013 Jean-loup Gailly and Mark Adler
License: Zlib

Files: contrib/minizip/*
Copyright: 1998-2010 Gilles Vollant
           2007-2008, Even Rouault <even@example.org>
           (C) 2009 Mathias Svensson
License: Zlib

Files: lib/md5.c
Copyright: n/a
License: public-domain
 Written in 1993 by somebody; no copyright is claimed.

Files: debian/*
Copyright: 2000-2017 Mark Brown <broonie@debian.org>
License: GPL-2+

License: Zlib
 This software is provided 'as-is', without any express or implied
 warranty.
 .
 Permission is granted to anyone to use this software for any purpose,
 subject to the following restrictions:
 .
 1. The origin of this software must not be misrepresented; you must not
    claim that you wrote the original software.
 2. Altered source versions must be plainly marked as such.

License: GPL-2+
 This program is free software.
)";

// Every section here is built for the name "zlib", which is why each result starts with "# zlib".
juce::String section (const char* file) { return LicensingText::librarySection ("zlib", file); }
} // namespace

TEST (LicensingText, MachineReadableFileShowsLicencesCopyrightsAndTexts)
{
    const auto text = section (machineReadable);
    const auto expected = juce::String (R"(# zlib

Licence: Zlib, public-domain

Copyright 1995-2013 Jean-loup Gailly and Mark Adler
Copyright 1998-2010 Gilles Vollant
Copyright 2007-2008, Even Rouault
(C) 2009 Mathias Svensson

## Zlib

This software is provided 'as-is', without any express or implied warranty.

Permission is granted to anyone to use this software for any purpose, subject to the following restrictions:

1. The origin of this software must not be misrepresented; you must not claim that you wrote the original software.
2. Altered source versions must be plainly marked as such.

## public-domain

Written in 1993 by somebody; no copyright is claimed.
)");
    EXPECT_EQ (text, expected);
}

TEST (LicensingText, NoRawFieldsAndNoAddresses)
{
    struct Case
    {
        const char* what;
        const char* file;
    };
    const Case cases[] = {
        { "machine-readable", machineReadable },
        { "free text", "This work was packaged for Debian by:\n\n    Jeff Example <jab@debian.org> on Mon, 28 Feb 2011\n\n"
                       "Upstream Author:\n\n    Pascal Example <pascal.example@gmail.com>\n\nCopyright:\n\n"
                       "    Copyright (C) 2010, Google Inc. All rights reserved.\n\nLicense:\n\n"
                       "    Redistribution and use in source and binary forms, with or without\n"
                       "    modification, are permitted provided that the following conditions are\n    met:\n\n"
                       "      * Redistributions of source code must retain the above copyright\n        notice.\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = section (c.file);
        // "@" covers any e-mail address left in the text. The other entries are raw field names or
        // paths that only the header and the Files paragraphs carry.
        for (const char* raw : { "Format:", "Files-Excluded", "Upstream-Contact", "Files:", "Comment:", "contrib/ada", "@", "debian/*" })
            EXPECT_FALSE (text.contains (raw)) << raw << "\n" << text;
        EXPECT_TRUE (text.startsWith ("# zlib\n\n"));
    }

    // The free-text file has no fields to parse. The checks below expect its indentation stripped,
    // its wrapped lines joined and its "*" bullets kept.
    const auto freeText = section (cases[1].file);
    EXPECT_TRUE (freeText.contains ("\nCopyright (C) 2010, Google Inc. All rights reserved.\n")) << freeText;
    EXPECT_TRUE (freeText.contains ("\nRedistribution and use in source and binary forms, with or without modification, are permitted "
                                    "provided that the following conditions are met:\n"))
        << freeText;
    EXPECT_TRUE (freeText.contains ("\n* Redistributions of source code must retain the above copyright notice.\n")) << freeText;
}

// The text the account menu shows, made from the copyright files built into the program.
TEST (LicensingText, BuiltInTextNamesEveryLibraryReadably)
{
    int size = 0;
    // Fills `size` with the resource's length. The data is then read with that length, so it need
    // not end in a zero byte.
    const char* data = lookupNamedResource ("licensing_copyright", size);
    ASSERT_NE (data, nullptr);
    const auto text = LicensingText::fromCollection (juce::String::fromUTF8 (data, size));

    EXPECT_TRUE (text.startsWith ("# Licensing Information\n"));
    for (const char* library : { "JUCE", "libcurl", "nghttp2", "zlib", "libpng", "libjpeg-turbo", "FreeType", "libwebp",
                                 "JSON for Modern C++", "Inter typeface" })
        EXPECT_TRUE (text.contains (juce::String ("\n# ") + library)) << library;
    for (const char* raw : { "Format: http", "Files-Excluded", "Upstream-Contact", "\nFiles:", "@debian.org", "<daniel@haxx.se>" })
        EXPECT_FALSE (text.contains (raw)) << raw;
    EXPECT_TRUE (text.contains ("\nLicence: curl")) << "libcurl's licence is named";
    EXPECT_TRUE (text.contains ("\nCopyright 1997-2022, Daniel Stenberg, et al.\n"));
    EXPECT_TRUE (text.contains ("Permission is hereby granted")); // the MIT text of curl, nghttp2 and others
    int sections = 0;
    // Each pass moves `rest` past the first remaining separator line, so the loop counts the
    // separator lines. The test expects that count to equal the ten libraries checked above.
    for (auto rest = text; rest.contains ("\n********"); rest = rest.fromFirstOccurrenceOf ("\n********", false, false))
        ++sections;
    EXPECT_EQ (sections, 10);
}
