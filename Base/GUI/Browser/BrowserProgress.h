#pragma once
// Long browser work (a folder import, a consistency check) behind the
// progress dialog: the work runs on the dialog's worker thread while the
// calling (GUI) thread shows the dialog and applies the commits the work
// hands to the collection manager, so the GUI stays live and the work's
// commits are applied as they come.
//
// GUI thread (the manager's owner).

#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

#include <functional>

class ContentCollectionMgr;
class ProgressDialog;
class ProgressIndicator;

class BrowserProgress {
public:
    explicit BrowserProgress(ProgressDialog& dialog) : m_dialog(dialog) {}
    // Set when the user asked the work to stop (polled by the work).
    const QueryFlag* abortFlag();
    ProgressIndicator* indicator();

private:
    ProgressDialog& m_dialog;
    QueryFlag m_abort{0};
};

// Runs the work under the title; returns once it has ended.
void runWithProgress(const Hcy::GP::String& title, const SmartPtr<ContentCollectionMgr>& manager,
                     const std::function<void(BrowserProgress&)>& work);
