// TMemo: the editor pane. A plain-text editor without styling or wrapping whose whole text is
// moved in and out as bytes in one piece. Tab and Shift+Tab move the focus instead of
// inserting a tab; a file dropped onto it is reported instead of being inserted as text.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <string>
#include <string_view>

class QMimeData;

// The first local file named by dragged data, or an empty text.
QString DroppedLocalFile(const QMimeData* mime);

class TMemo : public QsciScintilla {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The pane's whole text as UTF-8 bytes (a copy of the pane's contiguous buffer).
    std::string Bytes() const;
    // Replaces the whole text. As one undo step, or, with clearHistory, forgetting all history.
    void SetBytes(std::string_view bytes, bool clearHistory);

signals:
    void fileDropped(const QString& localPath);

protected:
    bool event(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void* document_ = nullptr;
};
