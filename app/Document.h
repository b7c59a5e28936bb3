// TDocument: the window's document as TDocumentController drives it, of one of two kinds: a text
// in the editor pane (TPaneTextDocument) or a file shown read-only by the file view
// (TFileViewDocument). Each owns its text, its undo history and the work of its tasks (START and
// SAVE); the controller runs those tasks, one at a time, and says what waits meanwhile, without
// asking which kind it drives. A load decides the kind: the controller routes it (PaneRoute) and
// makes the document it ends with.
#pragma once

#include "app/TaskRunner.h"
#include "filter/LineBuffer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace culvane {
struct SearchOptions;
}

// A task over a document. Its work runs on the worker thread for a large text, so it touches
// nothing of the window's: it reads what it was given (the pane's bytes, kept read-only
// meanwhile, or a file) and builds its result apart. finish then runs on the GUI thread, unless
// the task failed or was stopped: it shows what the work made and gives the task's outcome.
template <class Outcome> struct TDocumentTask {
    std::uint64_t bytes = 0; // of the text the work goes through
    TTaskRunner::Work work;
    std::function<Outcome()> finish = [] { return Outcome(); };
};

class TDocument {
public:
    virtual ~TDocument() = default;

    // The text as it is shown now (a copy, for checks), with its encoding.
    virtual culvane::LineBuffer Text() const = 0;
    // START over the text with options. The outcome is the count of replacements; a pass that
    // changed the text shows the new one as one step of the undo history.
    virtual TDocumentTask<std::int64_t> Filter(const culvane::SearchOptions& options) = 0;
    // SAVE of the text to target.
    virtual TDocumentTask<void> Save(const std::string& target) = 0;
    // One step back or forward through the history; nothing where there is none.
    virtual void Undo() = 0;
    virtual void Redo() = 0;
};
