#pragma once

// The people who may log in, read from the two files that hold them: /etc/ppp/chap-secrets
// (L2TP and PPTP, for pppd) and the EAP lines of /etc/ipsec.secrets (IKEv2, for charon). An
// L2TP account is also the IKEv2 account of the same name and secret while IKEv2 is set up,
// so one change here reaches both files. Lines that a change does not touch, the operator's
// own among them, come out byte for byte as they went in. No I/O.
//
// This model is the one writer of both files: a fresh file is an empty model that an
// installation was applied to. Whatever else comes to hold the accounts reads them from
// list(), not from the files' text.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/accounts/layout.h"

namespace vpn {

// The server column of chap-secrets: the `name` that xl2tpd's and pptpd's pppd run under.
std::string_view serverColumn(Protocol p);
// "L2TP", "PPTP".
std::string_view protocolName(Protocol p);

struct Account {
  std::string name;
  Protocol protocol = Protocol::L2tp;
  std::string secret;
  std::string address;  // the fourth column as written: "10.10.10.12", "*", or empty
  // The words after it, as pppd reads them: more addresses ("10.10.10.3", "10.10.10.0/29",
  // "!10.10.10.4"), then after "--" options. Only an operator's own lines have any.
  std::vector<std::string> more = {};
};

// One line of chap-secrets as this program writes it.
std::string chapSecretsLine(const Account& a);
// One EAP line of ipsec.secrets.
std::string eapSecretsLine(std::string_view identity, std::string_view secret);
// The L2TP connection's line of ipsec.secrets.
std::string pskSecretsLine(std::string_view psk);

// What ipsec.secrets must say besides the accounts.
struct SecretsPlan {
  std::optional<std::string> psk;  // the key to write; nullopt keeps the file's own line
  bool eapLogins = false;          // one EAP line per L2TP account, and the server's key
  // The path of the IKEv2 server's key. Its ": RSA" line is kept (or added) with the EAP
  // logins and dropped without them; any other key line is somebody else's.
  std::string serverKey;
};

class Accounts {
 public:
  static Accounts read(std::string_view chapSecrets, std::string_view ipsecSecrets);

  // Every account of chap-secrets in file order (a name and server seen twice: the first).
  std::vector<Account> list() const;
  std::optional<Account> find(std::string_view name, Protocol p) const;
  // The account that holds `address` for `p` in its fourth column, if any.
  std::optional<Account> atAddress(std::string_view address, Protocol p) const;
  // The batch account `host` beside the main account `stem`, when it is there at its address.
  std::optional<Account> batchAccount(std::string_view stem, Protocol p, std::string_view range,
                                      int host) const;
  // The name, as written, under which either file knows the person charon would take `name`
  // for (sameIdentity): an account under any server we run, or an EAP line.
  std::optional<std::string> holderOf(std::string_view name) const;
  // The key of the L2TP connection's line in ipsec.secrets.
  std::optional<std::string> psk() const;
  // The EAP identities in ipsec.secrets, in file order.
  std::vector<std::string> eapIdentities() const;
  // The hosts in 1..255 of `range` ("10.10.10") that accounts of `p` hold, counting every
  // address of a line as pppd reads it: each single address, and every host of a subnet.
  std::set<int> hostsTaken(Protocol p, std::string_view range) const;

  // Appended after the last line.
  void add(const Account& a);
  // Every line of that name and protocol gets the value; no edit when it already has it.
  void setSecret(std::string_view name, Protocol p, const std::string& secret);
  void setAddress(std::string_view name, Protocol p, const std::string& address);
  // The line keeps its place and takes the new name; the old name's IKEv2 login goes with it.
  void rename(std::string_view name, Protocol p, const std::string& newName);
  void remove(std::string_view name, Protocol p);
  // Every line of the name in both files.
  void removeEverywhere(std::string_view name);
  // Accounts of `p` bound to an address in `from` move to the same last octet in `to`.
  void moveRange(Protocol p, std::string_view from, std::string_view to);

  // The first line of either file that another server's file must not bring here, said as
  // the operator reads it ("chap-secrets 第 3 行: ..."); nullopt when every line is a comment,
  // an account as the commands make one (with address words at most), the PSK, an EAP login
  // or the line of the server key `serverKey`. pppd takes options after "--" and a secret
  // "@FILE" from a file in chap-secrets, and charon reads "include" and any key path in
  // ipsec.secrets: such a line in an import could run or read anything on this server.
  std::optional<std::string> foreignLine(std::string_view serverKey) const;

  std::string chapSecretsText() const;
  std::string ipsecSecretsText(const SecretsPlan& plan) const;

 private:
  struct ChapLine {
    std::string text;
    std::optional<Account> account;
    bool edited = false;
    bool removed = false;
  };
  struct SecretsLine {
    enum class Kind { Other, Psk, Eap };
    std::string text;
    Kind kind = Kind::Other;
    std::vector<std::string> selectors;
    std::string type;
    std::string identity;  // Eap
    std::string secret;    // Eap, Psk: decoded; Other: as written
  };

  template <class F>
  void forEach(std::string_view name, Protocol p, F f);

  std::vector<ChapLine> chap_;
  std::vector<SecretsLine> secrets_;
  bool chapWasEmpty_ = true;
  std::set<std::string> goneIdentities_;  // removed or renamed: their EAP lines go too
};

}  // namespace vpn
