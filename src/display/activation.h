// Activation: the movie hears "_movie.twActivate()" on the third tick in a row with the game in
// front, and "_movie.twDeactivate()" on the first tick after it left.
#pragma once

namespace tw {

class DisplayHost;

// The activation tick, run for each periodic notification: activation, then one fullscreen step.
void RunTick(DisplayHost* host);

}  // namespace tw
