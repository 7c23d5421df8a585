/*
** Private MariaDB servers for tests (server_proc.h): one data folder made by
** mariadb-install-db in a fresh temporary directory and copied for every
** further server, each server a mariadbd of its own on a free loopback port
** (and a Unix socket in the directory), run with --no-defaults --user=root
** and utf8mb4 as the server's character set.
**
** Every server has the database "qx" and the user qx@'%' (password
** "qxpw", every privilege), which the loader and the Spider engine use over
** TCP; root reaches each server over its socket.
*/
#ifndef MARIA_CLUSTER_H
#define MARIA_CLUSTER_H

#include <string>
#include <vector>

#include "support/server_proc.h"

namespace mariatest {

class MariaCluster {
public:
    MariaCluster() = default;
    MariaCluster(const MariaCluster &) = delete;
    MariaCluster &operator=(const MariaCluster &) = delete;
    ~MariaCluster() { stop(); }

    /* Makes the data folders and starts `servers` servers. */
    bool start(int servers, std::string &reason);
    void stop();

    bool found() const { return found_; }
    unsigned port(int i) const { return servers_[i].port; }
    const std::string &socket(int i) const { return servers_[i].socket; }
    /* mariadb://qx:qxpw@127.0.0.1:PORT/DB */
    std::string uri(int i, const std::string &db = "qx") const;

    /* Runs SQL through the mariadb client as root; false with its output on failure. */
    bool sql(int i, const std::string &text, std::string &output) const;
    /* The first field of the result of one statement, "" on failure. */
    std::string query_value(int i, const std::string &text) const;

    /* Kills server i as a crash would (SIGKILL); its data stays. */
    bool kill_server(int i);
    /* Starts server i again on its data folder. */
    bool restart(int i, std::string &reason);

private:
    struct Server {
        unsigned    port = 0;
        std::string data, socket, log;
        pid_t       pid = -1;
        bool        has_qx = false;   /* database qx made: the client starts in it */
    };
    void launch(Server &s);
    bool wait_ready(Server &s, std::string &reason) const;

    bool found_ = false;
    std::string dir_;
    std::vector<Server> servers_;
};

using ClusterEnv = srvtest::ClusterEnv<MariaCluster>;
inline MariaCluster *current_cluster() { return srvtest::Program<MariaCluster>::cluster; }
inline const std::string &cluster_failure() { return srvtest::Program<MariaCluster>::failure; }
inline bool cluster_absent() { return srvtest::Program<MariaCluster>::absent; }

inline MariaCluster &cluster() { return *current_cluster(); }
/* SQL on server i (root) that must succeed. */
inline void sql(int i, const std::string &text)
{
    std::string out;
    ASSERT_TRUE(cluster().sql(i, text, out)) << text << "\n" << out;
}

} // namespace mariatest

#define MARIA_REQUIRE_CLUSTER() SERVER_REQUIRE_CLUSTER(mariatest::MariaCluster)

#endif
