// Client: every piece of the client's process-wide state, one struct per component, gathered in
// one object. The exports own the single instance; tests make a fresh one per case. This is the
// one header of host/ that the components include: with the Client it brings the host's own
// parts they call, the lifecycle (enabling, disabling, the client's directory) and the frame loop.
#pragma once

#include "commands/dispatcher.h"
#include "commands/settings.h"
#include "console/console.h"
#include "cvars/cvar_query.h"
#include "cvars/cvar_rules.h"
#include "host/event_queue.h"
#include "host/frame_scheduler.h"
#include "host/lifecycle.h"
#include "modules/file_transfer.h"
#include "modules/module_state.h"
#include "modules/module_install.h"
#include "net/link_state.h"
#include "net/master_link.h"
#include "platform/platform.h"
#include "regnames/registered_names.h"
#include "scans/integrity_scans.h"
#include "screenshot/screenshot_options.h"
#include "screenshot/screenshot_tasks.h"
#include "support/random.h"

namespace qv {

struct Client {
  // key: the publisher key modules must be signed by (the library's built-in one); none by default.
  explicit Client(Platform& p, const PublisherKey& key = PublisherKey{})
      : platform(p), queue(p), masters(p), rules(p), install(p), regnames(p) {
    modules.publisherKey = key;
  }
  // Unfinished screenshot tasks own buffers of the platform's allocator; they go back first.
  ~Client() { ReleaseScreenshotTasks(*this); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Platform& platform;
  Random random;
  EventQueue queue;
  SchedulerState scheduler;
  LifecycleState life;
  LinkState link;
  ConsoleState console;
  Settings settings;
  DispatcherState dispatcher;
  ScanState scans;
  MasterState masters;
  CvarRuleState rules;
  ModuleState modules;
  FileTransfer transfer;
  InstallJob install;  // the hello's installation, taken in steps by the working frames
  ScreenshotState screenshots;
  ScreenshotOptions ssOptions;
  RegNameState regnames;
};

}  // namespace qv
