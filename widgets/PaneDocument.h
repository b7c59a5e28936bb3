// Building an editor-pane document away from the GUI thread. A loader is made on the GUI
// thread (TMemo::NewLoader), filled from any one thread, and its finished document is handed
// to TMemo::ShowDocument on the GUI thread. A loader that is not finished is given back, with
// everything it holds, when its owner goes.
#pragma once

#include <cstddef>
#include <string_view>

// The editor's document loader interface (three methods, in this order). The editor library
// builds documents through it but does not install its declaration.
class ILoader {
public:
    virtual int Release() = 0;
    // 0 on success, otherwise a failure status (2: out of memory).
    virtual int AddData(const char* data, std::ptrdiff_t length) = 0;
    // Ends the loading; gives the document, holding one reference for the caller.
    virtual void* ConvertToDocument() = 0;

protected:
    ~ILoader() = default; // owned by the editor library, never deleted through this
};

class TPaneLoader {
public:
    explicit TPaneLoader(ILoader* loader) : loader_(loader) {}
    ~TPaneLoader();
    TPaneLoader(const TPaneLoader&) = delete;
    TPaneLoader& operator=(const TPaneLoader&) = delete;

    // Appends bytes to the document. Raises std::bad_alloc when the editor cannot hold them.
    void Add(std::string_view bytes);
    // Ends the loading: the document, with one reference that the caller now owns.
    void* Finish();

private:
    ILoader* loader_;
};
