// Editor-pane documents built through the editor's loader.
#include "widgets/PaneDocument.h"

#include <new>

TPaneLoader::~TPaneLoader() {
    if (loader_) loader_->Release();
}

void TPaneLoader::Add(std::string_view bytes) {
    // Large pieces are handed over in parts that the length type always takes.
    constexpr std::size_t kPart = std::size_t(1) << 30;
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < kPart ? bytes.size() : kPart;
        if (loader_->AddData(bytes.data(), static_cast<std::ptrdiff_t>(n)) != 0)
            throw std::bad_alloc();
        bytes.remove_prefix(n);
    }
}

void* TPaneLoader::Finish() {
    void* doc = loader_->ConvertToDocument();
    loader_ = nullptr;
    return doc;
}
