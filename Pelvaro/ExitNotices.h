// The notices the updater gives the host mail server and the tray applet
// when it ends (step 3 of the exit sequence).
#pragma once

void SendExitNotices(bool cancelled, int runResult);
