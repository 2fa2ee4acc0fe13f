#pragma once
// Uncaught-exception reporting: while installed, an exception nobody caught becomes one fatal
// exception hit on the default tracker, sent before the process ends; the handler keeps the raising
// thread's run loop turning for up to five seconds (until the dispatch has been answered), then
// passes the exception on to the handler installed before it. It acts once per process: a second
// exception is only logged and not passed on.
//
// Installed on the platform's uncaught-exception chain (platform::Application).
//
// Thread: install and restore from any thread; the handler runs on the raising thread.

#include "services/webanalytics/WATExceptionParser.h"

#include <string>

void WATInstallUncaughtExceptionHandler();
void WATRestoreUncaughtExceptionHandler();
// Whether WATUncaughtExceptionHandler is the installed handler.
bool WATUncaughtExceptionHandlerIsInstalled();
// The handler as the platform calls it: with "<type name>: <message>".
void WATUncaughtExceptionHandler(const std::string& description);
// Reports `exception` unless one was reported already; returns whether it did.
bool WATReportUncaughtException(const WATException& exception);
