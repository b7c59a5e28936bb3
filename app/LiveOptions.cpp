// The panel's options followed as the user changes them (TLiveOptions).
#include "app/LiveOptions.h"

TLiveOptions::TLiveOptions(Read read, QObject* parent)
    : QObject(parent), read_(std::move(read)), current_(read_()) {
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    connect(&pause_, &QTimer::timeout, this, &TLiveOptions::Tell);
}

void TLiveOptions::Touch() {
    pause_.start();
}

void TLiveOptions::Tell() {
    culvane::SearchOptions now = read_();
    if (now == current_) return;
    current_ = std::move(now);
    emit changed(current_);
}

QString TLiveOptions::NothingToMatch(const culvane::SearchOptions& options) {
    // The same cases in which the filter pass finds no line: it searches the words only when
    // one is given, and AND needs both unless a start word can match on its own.
    if (options.FirstWord.empty() && options.SecondWord.empty() && options.StartWord.empty())
        return "No word to search for";
    if (options.Mode == culvane::mmAnd && options.StartWord.empty() &&
        (options.FirstWord.empty() || options.SecondWord.empty()))
        return "AND needs both words";
    return {};
}
