/*
** Private MariaDB servers for tests: one data folder made by
** mariadb-install-db in a fresh temporary directory and copied for every
** further server, each server a mariadbd of its own on a free loopback port
** (and a Unix socket in the directory), run with --no-defaults --user=root
** and utf8mb4 as the server's character set.
**
** Every server has the database "qx" and the user qx@'%' (password
** "qxpw", every privilege), which the loader and the Spider engine use over
** TCP; root reaches each server over its socket.
**
** Rules:
**   (1) a test program starts its servers once (a GoogleTest global
**       environment) and stops them at the end; a server also ends when the
**       test program dies (it is started with a parent-death signal);
**   (2) start() returns false with `reason` when the server programs cannot
**       be found: only then may tests skip. Any other failure is an error;
**   (3) stop() and the destructor stop every server and remove the directory.
*/
#ifndef MARIA_CLUSTER_H
#define MARIA_CLUSTER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace mariatest {

class MariaCluster {
public:
    MariaCluster() = default;
    MariaCluster(const MariaCluster &) = delete;
    MariaCluster &operator=(const MariaCluster &) = delete;
    ~MariaCluster();

    /* Makes the data folders and starts `servers` servers. */
    bool start(int servers, std::string &reason);
    void stop();

    int size() const { return static_cast<int>(servers_.size()); }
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
    bool launch(Server &s, std::string &reason);
    bool fork_server(Server &s, std::string &reason);
    bool wait_ready(Server &s, std::string &reason);

    std::string dir_;
    std::vector<Server> servers_;
};

MariaCluster *current_cluster();
const std::string &cluster_failure();
bool cluster_absent();
/* `servers` servers for the current program, started once. */
void start_program_cluster(int servers);
void stop_program_cluster();

class ClusterEnv : public ::testing::Environment {
public:
    explicit ClusterEnv(int servers) : servers_(servers) {}
    void SetUp() override { start_program_cluster(servers_); }
    void TearDown() override { stop_program_cluster(); }

private:
    int servers_;
};

inline MariaCluster &cluster() { return *current_cluster(); }
/* SQL on server i (root) that must succeed. */
inline void sql(int i, const std::string &text)
{
    std::string out;
    ASSERT_TRUE(cluster().sql(i, text, out)) << text << "\n" << out;
}

} // namespace mariatest

#define MARIA_REQUIRE_CLUSTER()                                                 \
    do {                                                                        \
        if (mariatest::current_cluster() == nullptr) {                          \
            if (mariatest::cluster_absent())                                    \
                GTEST_SKIP() << mariatest::cluster_failure();                   \
            FAIL() << "test servers: " << mariatest::cluster_failure();        \
        }                                                                       \
    } while (0)

#endif
