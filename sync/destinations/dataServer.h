#pragma once

// The upload server of the dariva2000 app's first generation ("store"): the app opens a
// plain TCP connection to it and the computer pushes the file's raw bytes. One worker;
// the connection handler does the sending. Only the phone's address is served: a
// connection from anywhere else is closed without a byte.

#include <functional>
#include <memory>

#include "rq/addressInfo.h"
#include "rq/netServerTCP.h"

class dataServer : public RQ::netServerTCP {
public:
  using Handler = std::function<void(RQ::netStreamBase&)>;
  // A connection of the app waits this long for each write.
  static constexpr double kConnectionTimeout = 20.0;

  // expectedPeer: the phone's address with port 0. An empty one serves nobody.
  dataServer(Handler handler, RQ::sockAddr expectedPeer);
  ~dataServer() override;

protected:
  void onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) override;
  void onIncomingConnection(std::shared_ptr<RQ::netStreamBase> connection) override;

private:
  Handler handler_;
  RQ::sockAddr expectedPeer_;
};

// Whether a connection comes from the expected address (its port not compared); false
// when either address cannot be had.
bool DataServerPeerMatches(RQ::netStreamBase& connection, const RQ::sockAddr& expectedPeer);
