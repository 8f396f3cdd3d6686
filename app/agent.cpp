/*
 * Takes the agent from checked options to a serving process and back down again. RunAgent works in
 * a fixed order: provisioning file, folder lock, database, service, listener, then session,
 * automations and resumed transfers. A failure in one of the first five ends the run with its own
 * exit status, while later ones are logged. It then starts threads that share one context and its
 * cancel function: when a long-running task ends, it cancels the context and so stops the others.
 * One more thread waits for that moment and shuts the service down in order. RunAgent joins them
 * all, then closes the database and the lock.
 */
#include "app/agent.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/build_info.h"
#include "app/exit_codes.h"
#include "app/profiling_server.h"
#include "app/signals.h"
#include "engine/session/session.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/text.h"
#include "pkg/base/ticker.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"
#include "pkg/storage/database.h"
#include "pkg/yml/config.h"
#include "restapi/handlers/handlers.h"
#include "restapi/listener_posix.h"
#include "restapi/operations/vusk_api.h"
#include "restapi/run_api_server.h"
#include "restapi/server.h"
#include "service/account.h"
#include "service/agent.h"
#include "service/automations.h"
#include "service/settings.h"
#include "service/system.h"

namespace vusk::app {
namespace {

using errors::kCodeStartup;
constexpr auto kSessionRefreshInterval = std::chrono::hours(1);

// Two agents on one configuration folder would resume the same transfers and write the same rows:
// the folder is held by a lock for the life of the process.
int LockConfigDir(const std::string& dir, std::string& why) {
  // "/a" and "/a/" both give "/a/vusksrv.lock", so either spelling of the folder meets the same
  // lock.
  const std::string path = dir + (dir.ends_with('/') ? "" : "/") + "vusksrv.lock";
  // O_CLOEXEC keeps the descriptor out of programs this process executes, which could otherwise
  // hold the lock after the agent has gone. O_NOFOLLOW makes the open fail when the lock file's
  // name is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = fmt::format("open lock file {}: {}", path, base::ErrnoText(errno));
    return -1;
  }
  // LOCK_NB fails at once instead of waiting for the other holder. The lock counts, not the file:
  // the kernel drops it when the process ends, even in a crash, so a leftover file blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The text is built before the close below, which could overwrite errno.
    why = errno == EWOULDBLOCK ? fmt::format("another agent is using the configuration folder {}", dir)
                               : fmt::format("lock {}: {}", path, base::ErrnoText(errno));
    ::close(fd);
    return -1;
  }
  // The caller must keep this descriptor open for as long as the folder is to be held, since
  // closing it releases the lock.
  return fd;
}

}  // namespace

void periodicallyRefreshSession(const base::Context& ctx, service::AccountFacade& account,
                                base::Duration interval) {
  base::Ticker ticker(interval);
  // The refresh comes before the wait, so one is made even when ctx has already ended.
  do {
    // Without a user session there is nothing to refresh; any other failure is worth a line.
    if (auto [answer, err] = account.RefreshAuth(ctx); err && err != errors::ErrNilSession) {
      // The loop goes on after a failure, so the next try comes with the next tick.
      account.Logger()->Warning(err->Message());
    }
  } while (ticker.Wait(ctx));
  ticker.Stop();
}

void warnUnserved(const std::vector<std::string>& slots, logging::Logger& log) {
  for (const std::string& slot : slots) log.Warningf("api: no handler for {}", slot);
}

std::string URLText(const urls::URL& url) {
  std::string text = url.scheme + "://";
  if (!url.user.empty()) text += url.user + "@";
  text += url.host + url.path;
  if (!url.raw_query.empty()) text += "?" + url.raw_query;
  return text;
}

// Before the threads start, a failed step returns its own status. Once they run there is one way
// out, and it returns 0 whatever caused the stop.
int RunAgent(const RunParams& p) {
  const Options& opts = p.opts;
  logging::Logger& log = *p.logger;
  // Reports to the log and to standard error, then hands exitCode back so that a step can report
  // and return in one statement.
  auto fail = [&](const std::string& text, int64_t code, int exitCode) {
    log.Error(text);
    errors::Ignore(p.stderrLogger.LogError(errors::New(text, code)), "the log has it too");
    return exitCode;
  };

  // 9. The provisioning file.
  std::optional<yml::Config> provisioning;
  if (!opts.config.empty()) {
    // A relative name is looked up in the configuration folder, not the working directory: "x.yml"
    // with folder "/a" becomes "/a/x.yml".
    const std::string path = opts.config.starts_with('/')
                                 ? opts.config
                                 : p.configDir + (p.configDir.ends_with('/') ? "" : "/") + opts.config;
    // The file is only parsed here, before the lock and the database are touched. Its contents are
    // applied further down, once the stored session and automations are loaded.
    auto [cfg, err] = yml::ParseConfig(path);
    if (err)
      return fail(fmt::format("failed to parse config file: {}", err->Message()), kCodeStartup,
                  kExitConfigFile);
    provisioning = std::move(cfg);
  }

  // 10. The state database, held by this process alone.
  std::string lockWhy;
  // Taken before the database is opened, so a second agent stops here without opening it.
  const int lockFD = LockConfigDir(p.configDir, lockWhy);
  if (lockFD < 0) {
    return fail("could not open database, is it being used by another process? Error: " + lockWhy,
                kCodeStartup, kExitDatabase);
  }
  auto [db, dbErr] = storage::OpenStateDatabase(p.configDir, log, p.stderrLogger);
  // The call was given both loggers, so nothing more is reported here.
  if (dbErr) return kExitDatabase;

  // 11-12. The agent's components.
  transport::CustomHeaders headers{{"X-Desktop-App-Version", {opts.app_version}},
                                   {"X-VUSK-User-Agent", {std::string(vuskUserAgent)}}};
  // The service uses the database but this function closes it: from here on, a return must first
  // shut the agent down and then close the database.
  auto [agent, agentErr] = service::NewAgent({.logger = p.logger,
                                              .stderrLogger = p.stderrLogger,
                                              .database = db,
                                              .backend = URLText(p.api),
                                              .customAPIHeaders = std::move(headers),
                                              .userAgentDownloader = std::string(userAgentDownloader),
                                              .userAgentUploader = std::string(userAgentUploader),
                                              .chunkSize = p.chunkSize,
                                              .automationPollInterval = opts.automation_poll_interval,
                                              .progressPublishInterval = opts.progress_poll_interval});
  if (agentErr) {
    const std::string text = fmt::format("failed to create the service: {}", agentErr->Message());
    log.Error(text);
    errors::Ignore(p.stderrLogger.LogError(errors::New(text, agentErr->Code())), "the log has it too");
    // There is no agent to shut down on this path.
    errors::Ignore(storage::CloseStateDatabase(*db, log, p.stderrLogger), "it reports its own failure");
    return agentErr->Code() == errors::kCodeSchemaNewer ? kExitServiceNewerTables : kExitService;
  }
  // Shares ownership with agent while pointing at its system facade, so the facade stays valid as
  // long as svc is held.
  const std::shared_ptr<service::SystemFacade> svc(agent, &agent->System());

  // 13. The listener.
  auto [listener, lisErr] = restapi::createListener(opts.listen);
  if (lisErr) {
    log.Errorf("create listener: {}", lisErr);
    errors::Ignore(p.stderrLogger.LogError(errors::New(
                       fmt::format("failed to create tcp listener {}: {}", opts.listen, lisErr->Message()),
                       kCodeStartup)),
                   "the log has it too");
    // The agent goes first because it was given the database that is closed next.
    agent->Shutdown();
    errors::Ignore(storage::CloseStateDatabase(*db, log, p.stderrLogger), "it reports its own failure");
    return kExitListener;
  }

  // 14. The backend and this agent's identity. The backend's version is asked for once the API
  // serves (a task below): nothing here waits on the network.
  log.Infof("Backend: {}", errors::RedactURL(URLText(p.api)));
  agent->WithVersionInfo({.Number = std::string(versionNumber),
                          .Hash = std::string(versionGithash),
                          .Buildtime = std::string(versionBuildstamp)},
                         std::string(versionCheckURL));
  agent->WithClientType(opts.client_type.empty() ? "desktop-mac" : opts.client_type);

  // 15-16. The session and the automations.
  if (!opts.api_key.empty()) {
    // A key from the options takes precedence: the stored session is then not loaded at all.
    agent->Account().SetSession(session::NewAPIKeySession(URLText(p.api), opts.api_key));
  } else if (auto err = agent->Account().LoadSession(); err && err != errors::ErrDatabaseNotFound) {
    // ErrDatabaseNotFound is passed over in silence; other failures are logged and start-up goes
    // on.
    log.Warningf("failed to load session: {}", err->Message());
  }
  // The stored rate limits hold from the first byte: automations and the resume start transfers.
  agent->Settings().ApplyRateLimits();
  if (auto err = agent->Automations().LoadAutomations())
    log.Warningf("failed to load automations: {}", err->Message());

  // 17-19. The process context, provisioning and resume.
  ProcessContext process = ContextWithSigterm(base::Background());
  // Signals and failing tasks both stop the agent through this context.
  const base::Context& ctx = process.ctx;
  const base::CancelFunc& cancel = process.cancel;
  if (provisioning) {
    // A failure stops the agent in order: the tasks below start and end at once.
    if (auto err = agent->Automations().Provision(ctx, *provisioning)) {
      log.Errorf("failed to provision config file contents: {}", err->Message());
      cancel();
    }
    // Applied a second time because provisioning may have changed the limits, and before the
    // resume below starts transfers.
    agent->Settings().ApplyRateLimits();
  }
  if (opts.autoresume) svc->ResumeAllInProgressTransfers();

  // 20. The background tasks; the entry point waits for all of them. The stop runs in one order:
  // the API server stops accepting and drains its requests while the service context (in which
  // the handlers call) is already cancelled; only then does the service stop the rest.
  std::vector<std::thread> tasks;
  // Eight with profiling on: API server, backend version, automations, download limit, upload
  // limit, session refresh, profiling and shutdown. Adding a task means raising this number.
  tasks.reserve(8);  // every task below; no thread object is moved while its thread starts
  base::WaitGroup apiServing;
  // Counted before the threads exist, so the shutdown task cannot get past its wait before the API
  // task has begun.
  apiServing.Add(1);
  const bool secure = opts.listen.starts_with("https");
  const bool configMode = provisioning.has_value();
  // The thread takes over the listener, hence the move and the mutable lambda. What it captures by
  // reference lives until the join below.
  tasks.emplace_back([&, ctx = ctx, cancel = cancel, listener = std::move(listener)]() mutable {
    // The handlers get cancel as their shutdown function, so a stop asked for over the API takes
    // the same path as a signal.
    auto handlers = restapi::handlers::NewSwaggerHandlers({.agent = agent,
                                                           .configMode = configMode,
                                                           .shutdown = cancel,
                                                           .logger = p.logger,
                                                           .stderrLogger = p.stderrLogger});
    base::FailurePtr served = restapi::runAPIServer(
        {.ctx = ctx,
         .listener = std::move(listener),
         .secure = secure,
         .handlers = {.install =
                          [handlers, logger = p.logger](restapi::operations::VuskAPI& api) {
                            // InstallHandlers returns the names of the operations left without a
                            // handler.
                            warnUnserved(restapi::handlers::InstallHandlers(api, *handlers), *logger);
                          },
                      .secret_key = opts.secret_key},
         .logger = p.logger});
    // ErrServerClosed marks an orderly stop; any other result is reported as an error.
    if (base::Is(served, restapi::ErrServerClosed())) {
      log.Infof("api server: {}", served);
    } else {
      log.Errorf("api server error: {}", served);
      errors::Ignore(
          p.stderrLogger.LogError(errors::New(
              fmt::format("api server error: {}", served ? served->Message() : ""), errors::kCodeAPIServer)),
          "the log has it too");
    }
    // Both calls are needed: without Done the shutdown task would wait for good, and without
    // cancel the other tasks would run on after the server had failed.
    apiServing.Done();
    cancel();
  });
  // This task makes one call and does not cancel when it ends, since its end says nothing about
  // the rest of the agent.
  tasks.emplace_back([&] {
    // Only logged; it ends with the service's context, at most kBackendInfoTimeout later.
    if (auto [version, verr] = svc->BackendVersion(); verr) {
      log.Warningf("Failed to load backend version info: {}", verr);
    } else {
      log.Infof("Backend Hash: {}", version.Hash);
      log.Infof("Backend Build Number: {}", version.Number);
      log.Infof("Backend Build Time: {}", version.BuildTime);
    }
  });
  tasks.emplace_back([&, ctx = ctx, cancel = cancel] {
    agent->Automations().PeriodicallyRunAutomations(ctx, opts.automation_poll_interval);
    // If the loop ends for a reason other than ctx, this stops the agent rather than leaving it to
    // run without automations. The loops below do the same.
    cancel();
  });
  tasks.emplace_back([&, ctx = ctx, cancel = cancel] {
    agent->Settings().DownloadRateLimitLoop(ctx);
    cancel();
  });
  tasks.emplace_back([&, ctx = ctx, cancel = cancel] {
    agent->Settings().UploadRateLimitLoop(ctx);
    cancel();
  });
  tasks.emplace_back([&, ctx = ctx, cancel = cancel] {
    periodicallyRefreshSession(ctx, agent->Account(), kSessionRefreshInterval);
    log.Info("stopped session refresh routine");
    cancel();
  });
  if (opts.pprof) {
    tasks.emplace_back([&, ctx = ctx, cancel = cancel] {
      // Bound to localhost whatever the port. A profiling server that cannot start also stops the
      // agent, through the cancel below.
      base::FailurePtr served = runProfilingServer(ctx, "localhost:" + opts.pprof_port, p.logger);
      if (base::Is(served, restapi::ErrServerClosed())) {
        log.Infof("pprof server: {}", served);
      } else {
        log.Errorf("run http(s) server: {}", served);
      }
      cancel();
    });
  }
  tasks.emplace_back([&, ctx = ctx] {
    ctx.Wait();
    agent->BeginShutdown();
    // Requests still being drained call into the service, so Shutdown has to wait until the API
    // task is done.
    apiServing.Wait();
    agent->Shutdown();
    log.Info("service shutdown");
  });
  // The lambdas hold references to locals of this function, so no thread may outlive it.
  for (auto& t : tasks) t.join();

  // No task is left to use the database. The lock goes after it, so the next agent finds the
  // database already closed.
  errors::Ignore(storage::CloseStateDatabase(*db, log, p.stderrLogger), "it reports its own failure");
  ::close(lockFD);
  return 0;
}

}  // namespace vusk::app
