// vusk_fake_backend: the end-to-end suite's cloud backend as a process of its own. Prints
// "listening on 127.0.0.1:<port>" once it serves, and stops on SIGTERM or SIGINT.
#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/fake_backend.h"

// Runs the fake backend for the life of the process: each --name=value argument fills one field of
// the configuration, then the server starts and the main thread waits for a stop signal. The
// signal mask, SIGPIPE and libcurl are set up before Start, because a new thread inherits the mask
// of the one that creates it. The exit code is 2 for an unknown argument, 1 when the start fails
// and 0 after a signal.
int main(int argc, char** argv) {
  vusk::e2e::FakeBackendConfig cfg;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      std::string prefix = std::string("--") + name + "=";
      // Points into argv just past the '=', so "--email=" gives an empty string rather than null
      // and overrides the default.
      return arg.starts_with(prefix) ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("s3-url")) {
      cfg.s3URL = v;
    } else if (const char* v = value("blob-url")) {
      cfg.blobURL = v;
    } else if (const char* v = value("blob-sas")) {
      cfg.blobSAS = v;
    } else if (const char* v = value("storage-url")) {
      cfg.storageURL = v;
    } else if (const char* v = value("s3-front")) {
      cfg.s3Front = v;
    } else if (const char* v = value("blob-front")) {
      cfg.blobFront = v;
    } else if (const char* v = value("max-chunk-size")) {
      cfg.maxChunkSize = std::stoll(v);
    } else if (const char* v = value("email")) {
      cfg.email = v;
    } else if (const char* v = value("password")) {
      cfg.password = v;
    } else if (const char* v = value("api-key")) {
      cfg.apiKey = v;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  // The signals are taken by sigwait below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto [backend, why] = vusk::e2e::FakeBackend::Start(cfg);
  if (!backend) {
    std::fprintf(stderr, "fake backend: %s\n", why.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(backend->Port()));
  // Stdout is fully buffered when it is a pipe; unflushed, the line would not reach a waiting
  // parent while the server runs.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  backend->Stop();
  return 0;
}
