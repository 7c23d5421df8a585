/*
** Private MariaDB servers for tests: see maria_cluster.h. Client programs run
** through /bin/sh with their output captured in a file of the directory.
*/
#include "maria_cluster.h"
#include "scratch.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace mariatest {

namespace {

MariaCluster *g_cluster = nullptr;
std::string g_failure = "the servers were not started";
bool g_absent = false;

std::string sq(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool on_path(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

/* A loopback port nothing listens on now. */
unsigned free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool run_shell(const std::string &cmd, const std::string &out_path, std::string &output)
{
    const int status = std::system((cmd + " >" + sq(out_path) + " 2>&1 </dev/null").c_str());
    output = qxtest::read_file(out_path);
    std::remove(out_path.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

MariaCluster::~MariaCluster()
{
    stop();
}

std::string MariaCluster::uri(int i, const std::string &db) const
{
    return "mariadb://qx:qxpw@127.0.0.1:" + std::to_string(port(i)) + "/" + db;
}

bool MariaCluster::sql(int i, const std::string &text, std::string &output) const
{
    const std::string in = dir_ + "/in" + std::to_string(i) + ".sql";
    qxtest::write_file(in, text);
    const std::string cmd = "mariadb --no-defaults -uroot --batch --skip-column-names --default-character-set=utf8mb4 -S " +
                            sq(servers_[i].socket) + (servers_[i].has_qx ? " qx <" : " <") + sq(in);
    const int status = std::system((cmd + " >" + sq(dir_ + "/out" + std::to_string(i)) + " 2>&1").c_str());
    output = qxtest::read_file(dir_ + "/out" + std::to_string(i));
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MariaCluster::query_value(int i, const std::string &text) const
{
    std::string out;
    if (!sql(i, text, out))
        return "";
    return out.substr(0, out.find_first_of("\t\n"));
}

bool MariaCluster::launch(Server &s, std::string &reason)
{
    return fork_server(s, reason) && wait_ready(s, reason);
}

bool MariaCluster::fork_server(Server &s, std::string &reason)
{
    const pid_t pid = fork();
    if (pid < 0) {
        reason = "cannot fork a server";
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);   /* rule (1): no server outlives its tests */
        const std::string port = "--port=" + std::to_string(s.port);
        const std::string data = "--datadir=" + s.data;
        const std::string sock = "--socket=" + s.socket;
        const std::string log = "--log-error=" + s.log;
        const std::string pid_file = "--pid-file=" + s.data + "/server.pid";
        const std::string tmp = "--tmpdir=" + s.data + ".tmp";   /* not /tmp: other servers' files are there */
        execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root", data.c_str(), port.c_str(), sock.c_str(),
               log.c_str(), pid_file.c_str(), tmp.c_str(), "--bind-address=127.0.0.1", "--character-set-server=utf8mb4",
               "--skip-name-resolve", "--skip-log-bin", "--local-infile=1", "--performance-schema=OFF",
               "--innodb-buffer-pool-size=96M", "--innodb-log-file-size=64M", "--innodb-flush-log-at-trx-commit=2",
               "--max-connections=60", static_cast<char *>(nullptr));
        _exit(127);
    }
    s.pid = pid;
    return true;
}

bool MariaCluster::wait_ready(Server &s, std::string &reason)
{
    std::string out;
    for (int i = 0; i < 300; i++) {
        if (run_shell("mariadb-admin --no-defaults -uroot -S " + sq(s.socket) + " ping", dir_ + "/ping.out", out))
            return true;
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
            s.pid = -1;
            reason = "mariadbd ended at start: " + qxtest::read_file(s.log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    reason = "mariadbd did not answer in 30 s: " + qxtest::read_file(s.log);
    return false;
}

bool MariaCluster::start(int servers, std::string &reason)
{
    if (!on_path("mariadbd") || !on_path("mariadb-install-db") || !on_path("mariadb")) {
        reason = "MariaDB server programs (mariadbd, mariadb-install-db) not found; scripts/install-deps installs them";
        return false;
    }
    std::string templ = "/tmp/qxmaria.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        reason = "cannot make a temporary directory";
        return false;
    }
    dir_ = templ;
    std::string out;
    /* The bootstrap's temporary tables go to a folder of its own: in a
    ** shared /tmp, another test program's bootstrap at the same moment made
    ** it fail now and then. */
    std::filesystem::create_directory(dir_ + "/tmp");
    if (!run_shell("mariadb-install-db --no-defaults --user=root --datadir=" + sq(dir_ + "/d0") +
                       " --tmpdir=" + sq(dir_ + "/tmp") + " --auth-root-authentication-method=socket --skip-test-db",
                   dir_ + "/install.out", out)) {
        reason = "mariadb-install-db failed: " + out;
        return false;
    }
    servers_.resize(static_cast<size_t>(servers));
    /* Every folder is a copy of the fresh one, made before any server runs. */
    for (int i = 0; i < servers; i++) {
        Server &s = servers_[i];
        s.data = dir_ + "/d" + std::to_string(i);
        s.socket = dir_ + "/s" + std::to_string(i) + ".sock";
        s.log = dir_ + "/e" + std::to_string(i) + ".log";
        s.port = free_port();
        std::error_code ec;
        if (i > 0)
            std::filesystem::copy(dir_ + "/d0", s.data, std::filesystem::copy_options::recursive, ec);
        if (!ec)
            std::filesystem::create_directory(s.data + ".tmp", ec);
        if (ec || s.port == 0) {
            reason = "cannot prepare server " + std::to_string(i) + ": " + ec.message();
            return false;
        }
    }
    /* The servers start side by side. */
    for (Server &s : servers_)
        if (!fork_server(s, reason))
            return false;
    for (int i = 0; i < servers; i++) {
        Server &s = servers_[i];
        if (!wait_ready(s, reason))
            return false;
        if (!sql(i,
                 "CREATE DATABASE qx CHARACTER SET utf8mb4; CREATE USER qx@'%' IDENTIFIED BY 'qxpw';"
                 "GRANT ALL ON *.* TO qx@'%' WITH GRANT OPTION;",
                 out)) {
            reason = "cannot set up server " + std::to_string(i) + ": " + out;
            return false;
        }
        s.has_qx = true;
    }
    return true;
}

bool MariaCluster::kill_server(int i)
{
    Server &s = servers_[i];
    if (s.pid <= 0)
        return false;
    ::kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    s.pid = -1;
    return true;
}

bool MariaCluster::restart(int i, std::string &reason)
{
    return launch(servers_[i], reason);
}

void MariaCluster::stop()
{
    for (Server &s : servers_)
        if (s.pid > 0)
            ::kill(s.pid, SIGTERM);
    for (Server &s : servers_) {
        if (s.pid <= 0)
            continue;
        /* A clean shutdown takes a second or two; a server that hangs is killed. */
        for (int i = 0; i < 300 && waitpid(s.pid, nullptr, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(s.pid, nullptr, WNOHANG) == 0) {
            ::kill(s.pid, SIGKILL);
            waitpid(s.pid, nullptr, 0);
        }
        s.pid = -1;
    }
    servers_.clear();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

MariaCluster *current_cluster()
{
    return g_cluster;
}

const std::string &cluster_failure()
{
    return g_failure;
}

bool cluster_absent()
{
    return g_absent;
}

void start_program_cluster(int servers)
{
    auto *c = new MariaCluster;
    std::string reason;
    if (c->start(servers, reason)) {
        g_cluster = c;
        g_failure.clear();
        return;
    }
    g_absent = c->size() == 0 && reason.find("not found") != std::string::npos;
    g_failure = reason;
    delete c;
}

void stop_program_cluster()
{
    delete g_cluster;
    g_cluster = nullptr;
}

} // namespace mariatest
