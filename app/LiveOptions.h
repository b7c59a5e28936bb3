// TLiveOptions: the options START would use, told a short pause after the user last changed
// the right-hand panel, so that what follows them (the lines START would touch, marked and
// counted) keeps up with the typing without running once per key.
#pragma once

#include "filter/SearchOptions.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TLiveOptions : public QObject {
    Q_OBJECT
public:
    // The pause after the last change before changed() is emitted.
    static constexpr int kPauseMs = 250;
    using Read = std::function<culvane::SearchOptions()>;

    // read gives the options the panel's controls say now (TMainForm::PanelOptions).
    TLiveOptions(Read read, QObject* parent);

    // A control changed: changed() follows once the panel has been left alone for kPauseMs,
    // and only when the options differ from those last told.
    void Touch();
    // The options as last told (read at construction first).
    const culvane::SearchOptions& Current() const { return current_; }

    // Why START would touch no line of any text with these options (no word to search for, or
    // AND with one word missing and no start word), or an empty text when some line may match.
    static QString NothingToMatch(const culvane::SearchOptions& options);

signals:
    void changed(const culvane::SearchOptions& options);

private:
    void Tell();

    Read read_;
    culvane::SearchOptions current_;
    QTimer pause_;
};
