// A text in the editor pane: its pass and its save.
#include "app/PaneTextDocument.h"

#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "widgets/Memo.h"

// Turns the pane's text into tasks of two halves: a work function that reads a view of the pane's
// bytes without copying them, and, for a pass, a completion that puts the new text into the pane.
// The view is taken when the task is made, so the pane's bytes must stay unchanged until the work
// ends.
culvane::PaneSized NewDocument::Sized() {
    return [this](std::uint64_t size) { loader = pane->NewLoader(size); };
}

culvane::PaneSink NewDocument::Sink(culvane::PaneRoute* route) {
    return [this, route](std::string_view bytes) {
        if (route) {
            route->Note(bytes);
            if (route->PastPane()) throw PastPane();
        }
        // There is no loader until the Sized callback has run, so the size must be told before the
        // first bytes.
        loader->Add(bytes);
    };
}

void TPaneTextDocument::Empty() {
    pane_->SetBytes({}, true);
}

void TPaneTextDocument::Leave() {
    pane_->SetBytes({}, true);
    encoding_.reset();
}

void TPaneTextDocument::Show(void* doc, culvane::TextEncoding encoding) {
    encoding_ = encoding;
    pane_->ShowDocument(doc, false);
}

bool TPaneTextDocument::UnitsMode() const {
    return culvane::PaneUnitsMode(encoding_);
}

culvane::LineBuffer TPaneTextDocument::Text() const {
    culvane::LineBuffer copy;
    copy.SetText(culvane::PaneText(pane_->View(), UnitsMode()));
    // Before the first load and after Leave there is no encoding, and the copy keeps its own
    // default.
    if (encoding_) copy.SetEncoding(*encoding_);
    return copy;
}

TDocumentTask<std::int64_t> TPaneTextDocument::Filter(const culvane::SearchOptions& options) {
    const std::string_view pane = pane_->View();
    const bool units = UnitsMode();
    struct Job {
        explicit Job(const TMemo* pane) : document(pane) {}
        NewDocument document;
        culvane::PaneFilterResult result;
    };
    // Job owns its loader through a unique_ptr and cannot be copied; sharing it lets both lambdas
    // be copied and still reach one result.
    auto job = std::make_shared<Job>(pane_);
    return {pane.size(),
            [job, pane, units, options, pieces = pieceBytes_](const culvane::PaneStep& step) {
                job->result = culvane::FilterPaneForm(pane, units, options, job->document.Sized(),
                                                      job->document.Sink(), step, pieces);
            },
            [this, job] {
                // Only a changed text replaces the pane's, as one step of its undo history.
                if (job->result.changed) pane_->ShowDocument(job->document.loader->Finish(), true);
                // The count is returned even when the text did not change and the pane was left
                // alone.
                return job->result.count;
            }};
}

TDocumentTask<void> TPaneTextDocument::Save(const std::string& target) {
    const std::string_view pane = pane_->View();
    // Copied here so that the work never reads the member while it runs.
    const std::optional<culvane::TextEncoding> encoding = encoding_;
    return {pane.size(),
            [target, pane, encoding, pieces = pieceBytes_](const culvane::PaneStep& step) {
                culvane::SavePaneForm(target, pane, encoding, step, pieces);
            }};
}

// encoding_ is not touched: the text brought back is read and saved with the same encoding.
void TPaneTextDocument::Undo() {
    pane_->undo();
}

void TPaneTextDocument::Redo() {
    pane_->redo();
}
