// Uploads every file of a local folder into a folder on an FTP server over one control
// connection, as an FTP sync stores its files: the remote folder path is made first, then
// each file is stored under its cleaned name. Prints the count and bytes sent.
//
//   ftp_upload ftp://user:password@host:port /local/folder /remote/folder
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "rq/ftpConnection.h"
#include "rq/ftpRemoteName.h"
#include "rq/urlParts.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ftp_upload URL LOCAL-FOLDER REMOTE-FOLDER\n");
    return 2;
  }
  try {
    RQ::urlParts url;
    RQ::parseURLOrThrow(url, argv[1]);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    RQ::ftpConnection connection;
    connection.connectURL(url);
    const std::string folder = RQ::ftpRemoteName::cleanPath(argv[3]);
    connection.createDirectories(folder);
    uint64_t bytes = 0;
    for (const auto& file : files) {
      const std::string remote = folder + "/" + RQ::ftpRemoteName::cleanComponent(file.filename().string());
      connection.storeFileFromPath(remote, file.c_str());
      bytes += std::filesystem::file_size(file);
    }
    connection.disconnect();
    std::printf("%zu files, %llu bytes\n", files.size(), static_cast<unsigned long long>(bytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_upload: %s\n", e.what());
    return 1;
  }
  return 0;
}
