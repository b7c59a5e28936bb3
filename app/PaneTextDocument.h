// TPaneTextDocument: a text loaded into the editor pane. The pane's own text, in the pane's byte
// form, is the only copy; with it the document keeps the file state (the encoding) of the last
// load. Its undo history is the pane's (TMemo): the edits made in it and, behind them, the texts
// that passes replaced, as far as the pane's undo budget keeps them. A pass reads the pane's
// bytes, kept read-only meanwhile, into a new pane document swapped in as one undo step; a save
// encodes straight from the pane's bytes.
#pragma once

#include "app/Document.h"
#include "textfile/memory/PaneForm.h"
#include "widgets/PaneDocument.h"

#include <cstddef>
#include <memory>
#include <optional>

class TMemo;

// Raised by a load's sink once its text is past the pane (PaneRoute): the load ends there and
// the text goes to the file view.
struct PastPane {};

// A new pane document that a task's work builds: its room is made once its exact size is known
// (on the worker thread: making a gigabyte's room takes about a second).
struct NewDocument {
    explicit NewDocument(const TMemo* pane) : pane(pane) {}
    culvane::PaneSized Sized();
    // Takes the document's bytes; route, when given, is shown them first, and raises PastPane
    // once the text is past the pane, before the bytes that took it there are taken.
    culvane::PaneSink Sink(culvane::PaneRoute* route = nullptr);
    const TMemo* pane;
    std::unique_ptr<TPaneLoader> loader;
};

class TPaneTextDocument : public TDocument {
public:
    // pane shows the text; its tasks work in pieces of pieceBytes.
    TPaneTextDocument(TMemo* pane, std::size_t pieceBytes) : pane_(pane), pieceBytes_(pieceBytes) {}

    // Empties the pane, its history forgotten, for a load's text. The file state of the last
    // load stays until that load's text is shown (a SAVE of the pane that a failed or stopped
    // load leaves empty writes in it).
    void Empty();
    // The document leaves the pane for a text the file view shows: the pane is emptied, and
    // nothing of the last load stays.
    void Leave();
    // Shows doc (a finished loader's document), a load's text from a file in encoding, with no
    // history.
    void Show(void* doc, culvane::TextEncoding encoding);

    culvane::LineBuffer Text() const override;
    TDocumentTask<std::int64_t> Filter(const culvane::SearchOptions& options) override;
    TDocumentTask<void> Save(const std::string& target) override;
    // As the pane's own Undo and Redo keys do.
    void Undo() override;
    void Redo() override;

    // Whether the text is held in the units form (PaneUnitsMode of the last load's encoding).
    bool UnitsMode() const;

private:
    TMemo* pane_;
    const std::size_t pieceBytes_;
    std::optional<culvane::TextEncoding> encoding_; // the file state of the last load
};
