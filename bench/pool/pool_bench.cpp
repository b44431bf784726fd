// Drives the transcoding pool over a list of files the way a sync run does: one run
// entry, every file queued at once, finished jobs collected and their outputs deleted.
//
//   pool_bench convert <workers> <converter> <file>...   every file to FLAC
//   pool_bench mp3 <workers> <converter> <file>...       every file to MP3 (LAME -V 2)
//   pool_bench copy <workers> <converter> <file>...      every file copied unchanged
//
// Prints the wall time of the whole batch in seconds, the jobs done and the jobs failed,
// on standard error: the converters share standard output for their status lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "foundation/text/XNativePath.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

int main(int argc, char** argv) {
  if (argc < 5 ||
      (std::strcmp(argv[1], "convert") != 0 && std::strcmp(argv[1], "mp3") != 0 && std::strcmp(argv[1], "copy") != 0)) {
    std::fprintf(stderr, "usage: pool_bench convert|mp3|copy <workers> <converter> <file>...\n");
    return 2;
  }
  InstallBuiltinModules();
  const bool convert = std::strcmp(argv[1], "convert") == 0;
  NTag settings;
  if (std::strcmp(argv[1], "mp3") == 0) {
    for (const wchar_t* key : {L"LossyEnc", L"LosslessEnc"}) settings.SetTag(key, L"mp3 (Lame)");
    for (const wchar_t* key : {L"LossyEncSettings", L"LosslessEncSettings"}) settings.SetTag(key, L"-V=2");
  } else if (convert) {
    settings.SetTag(L"LossyEnc", L"FLAC");
    settings.SetTag(L"LosslessEnc", L"FLAC");
  } else {
    settings.SetTag(L"Copy1To1", L".mp3");
    settings.SetTag(L"LossyEnc", L"Wave");
    settings.SetTag(L"BitDepth", L"32");
    settings.SetTag(L"Frequency", L"192000");
    settings.SetTag(L"Channel", L"8");
  }
  std::vector<STEncodeJobRequest> requests;
  for (int i = 4; i < argc; ++i) {
    STEncodeJobRequest request;
    request.SourcePath = XNativePath::Decode(argv[i]);
    requests.push_back(request);
  }

  clsEncodePool pool;
  pool.SetTransmuterExecutable(XNativePath::Decode(argv[3]));
  pool.SetWantedWorkers(static_cast<uint32_t>(std::atoi(argv[2])));
  const auto start = std::chrono::steady_clock::now();
  const uint32_t entry = pool.OpenRunEntry(settings);
  pool.AddJobs(entry, requests);
  size_t done = 0;
  size_t failed = 0;
  for (;;) {
    bool noMore = false;
    clsEncodePool::Job* job = pool.NextFinishedJob(entry, noMore);
    if (noMore)
      break;
    if (job->SourcePath.IsEmpty()) {
      // The run's own pace between fetches.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ++done;
    if (!job->ErrorText.IsEmpty()) {
      if (++failed == 1)
        std::fprintf(stderr, "%s\n", job->ErrorText.GetUTF8());
    }
    job->OutputPath.Delete();
  }
  pool.CloseRunEntry(entry);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%.3f %zu %zu\n", seconds, done, failed);
  return failed == 0 && done == requests.size() ? 0 : 1;
}
