// The client's life in the game: lazy start-up once the game's cl_quorvex reads "1", enabling and
// disabling, and the version banner. Following the game from server to server is
// connection_tracking's; its fields stay in LifecycleState beside the start-up's.
#pragma once

#include <cstdint>

#include "quorvex/game_context.h"
#include "support/fixed_text.h"

namespace qv {

struct Client;

struct LifecycleState {
  bool enabled = false;  // once true, true for the rest of the process
  bool started = false;  // start-up has completed
  bool connected = false;
  bool extensionTaken = false;
  bool displayAhead = false;           // the display has been asked to prepare ahead
  GameExtension* extension = nullptr;  // null: the game provides none (or a bad one)
  FixedText<261> home;                 // the client's directory, ending in a backslash
  FixedText<256> gameVersion;
  FixedText<256> serverAddress;
  bool secretsFailureShown = false;  // the secure source failed and start-up said so once
};

inline constexpr char kStartupFailedText[] = "QV ERROR: Client Failed to Initialize";

// At the game's first frame (a context of the game's magic), or at start-up if an event starts the
// client first: asks the display to make ahead, on a thread of its own, what start-up's capture
// attempt would otherwise make inside the game's frame. Not at the calls a game makes while it
// loads the client (the version query): those come before the game's own graphics have started,
// and a display object made on another thread while they start can hang them under wine (the
// engine's renderer start was seen to deadlock so). Start-up's capture is left out while the
// object is still being made.
void PrepareAhead(Client& client, GameContext* context);
// True on success (also when cl_quorvex is not "1" and the client stays idle).
bool StartUp(Client& client, GameContext* context);
void Enable(Client& client, GameContext* context);
void Disable(Client& client, GameContext* context);
void PrintVersion(Client& client, GameContext* context);
// The client's directory from the game's fs_homepath (or the current directory) + "qv\",
// written to GameContext.clientDirectory and kept as home.
void ComputeClientDirectory(Client& client, GameContext* context);

}  // namespace qv
