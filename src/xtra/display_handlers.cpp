// The display handlers: the Lingo arguments read, the work handed to the display code through the
// instance's DisplayHost.
#include "xtra/display_handlers.h"

#include "display/flash_player.h"
#include "display/fullscreen.h"
#include "xtra/instance_display_host.h"
#include "xtra/xtra_instance.h"

namespace tw {

void Init(XtraInstance*, host::CallRecord*) {}

void ChooseFullscreen(XtraInstance* self, host::CallRecord* call) {
  InstanceDisplayHost display(self);
  SetFullscreen(&display, self->IntegerArgument(call, 0));
}

void PlayMovie(XtraInstance* self, host::CallRecord* call) {
  InstanceDisplayHost display(self);
  self->SetIntegerResult(call, PlaySwf(&display, self->WholeStringArgument(call, 0)));
}

}  // namespace tw
