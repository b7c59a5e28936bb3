// The introduction shown in the pane at start, line by line as it was written.
#include "app/IntroText.h"

namespace {

// Builds the start text by walking a fixed table, one entry per shown line; adjacent literals with
// no comma between them form a single entry, so a comma added or dropped there changes the line
// breaks.
const char* const kIntro[] = {
    "",
    "                                            -=[ CULVANE ]=-",
    "",
    "There are lots of tools out there who allow you to search for a word and replace it with ",
    "something diffrent.",
    "",
    "This tool is a diffrent kind of text replacer. It will search for a word and will "
    "replace/delete the ",
    "lines that contains that word.",
    "You can activate the 'AND' box if you want to find a line that contains the 'First word' "
    "and ",
    "'Second word' in diffrent places.",
    "",
    "If you leave that field empty, the lines will be deleted.",
    "If you enter a space the lines will be blanked.",
    "",
    "",
    "Culvane is written and given away free by Orvello.",
};

} // namespace

std::string IntroText() {
    std::string text;
    // An empty entry adds only the CR LF, giving a blank line; the last entry gets one too, so the
    // text ends with a line break.
    for (const char* line : kIntro)
        text.append(line).append("\r\n");
    return text;
}
