#pragma once

// What each FTP server said about its features, kept for the life of the process so that
// only the first login to a server sends FEAT. Servers are named by host, or host ":"
// port. Entries are never removed; every look-up and change happens under one mutex that
// is never held while a command is exchanged.

#include <string>
#include <vector>

namespace RQ {

struct ftpServerFeatures {
  bool mlst = false;          // FEAT names MLST or MLSD
  bool utf8 = false;          // FEAT names UTF8
  bool utf8Implicit = false;  // OPTS UTF8 ON was answered with 202: nothing to switch
  bool prot = false;          // FEAT names PROT
  bool pbsz = false;          // FEAT names PBSZ
};

class ftpFeatureCache {
 public:
  // True with the stored flags when the server is known.
  static bool lookup(const std::string& serverKey, ftpServerFeatures& features);
  // Inserts or overwrites the server's entry.
  static void store(const std::string& serverKey, const ftpServerFeatures& features);
  // Marks the server as one that speaks UTF-8 without being asked.
  static void setUtf8Implicit(const std::string& serverKey);
  // The flags of a FEAT list, each line examined in order ("UTF8", then "MLST" or
  // "MLSD", then "PROT", then "PBSZ"); a keyword counts when the line is it or begins
  // with it and a blank. utf8Implicit stays false.
  static ftpServerFeatures parseFeatureList(const std::vector<std::string>& lines);
};

}  // namespace RQ
