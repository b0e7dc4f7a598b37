// The service's stop on SIGINT or SIGTERM, in two named steps, all told about four seconds: the
// requests under way are let finish, then what they wait on is ended, then the process either
// closes cleanly or leaves at once.
#pragma once

#include "service_parts.h"

namespace hiscore {

// Logs "stopping"; both addresses stop accepting connections (those open are still served), and
// the main server's requests under way are waited for, at most three seconds. Guarantees no new
// connection is taken from here on; requests may still be under way when it returns (a password
// hash or a store call can outlast the wait), and FinishShutdown deals with them.
void PrepareShutdown(ServiceParts& parts);

// Stops the hasher (the checks still waiting are answered "busy"; one under way cannot be cut
// short) and the store pool (calls waiting answered at once; one under way may be held by a
// database that does not answer), half a second each, then waits half a second more on each
// server for the replies they let go. When everything has ended, closes both servers, logs
// "stopped" and returns: the caller exits 0 and its parts are destroyed. Otherwise it logs how
// many requests are left unanswered and ends the process with _exit(0) at once: tearing down
// would free what the threads still running use, and an unanswered client keeps its score and
// sends it again, while a store's transaction is all or nothing, so nothing stored is lost.
void FinishShutdown(ServiceParts& parts);

}  // namespace hiscore
