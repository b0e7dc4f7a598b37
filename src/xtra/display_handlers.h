// The handlers that hand their work to the display code, and twInit: the run functions of their
// rows in the handler list.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

// twInit: nothing to do; `new` made the instance whole.
void Init(XtraInstance* instance, host::CallRecord* call);
// twSetFullscreen: records the wish; the ticks carry it out (display/fullscreen.h).
void ChooseFullscreen(XtraInstance* instance, host::CallRecord* call);
// twPlaySwf: starts a movie or polls the playing one; the result is the Flash status.
void PlayMovie(XtraInstance* instance, host::CallRecord* call);

}  // namespace tw
