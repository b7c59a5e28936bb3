// The program's main block: the application object with its title, the main window, the
// event loop, and the settings written when the window is destroyed. The program's operator new
// is its own outside sanitizer builds (app/LargeAllocations.cpp, linked in): large blocks are
// backed with huge pages and faulted in on every processor.
#include "app/Application.h"
#include "app/FormMain.h"

#include <memory>

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    app.QuitOnEndingSignals();
    auto form = std::make_unique<TMainForm>();
    // A failure while the settings are applied is shown; the window opens all the same.
    TApplication::Guarded([&] { form->FormCreate(); });
    // A signal that asked the program to end while the settings were applied (it closed their
    // error box) ends it here, in order.
    if (!app.EndRequested()) {
        form->show();
        TApplication::exec();
    }
    form.reset(); // runs FormDestroy, which writes the settings
    return 0;
}
