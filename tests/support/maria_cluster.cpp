/*
** Private MariaDB servers for tests: see maria_cluster.h.
*/
#include "maria_cluster.h"
#include "scratch.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace mariatest {

namespace {

using srvtest::sq;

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

} // namespace

std::string MariaCluster::uri(int i, const std::string &db) const
{
    return "mariadb://qx:qxpw@127.0.0.1:" + std::to_string(port(i)) + "/" + db;
}

bool MariaCluster::sql(int i, const std::string &text, std::string &output) const
{
    const std::string in = dir_ + "/in" + std::to_string(i) + ".sql";
    qxtest::write_file(in, text);
    return srvtest::run_shell("mariadb --no-defaults -uroot --batch --skip-column-names --default-character-set=utf8mb4 -S " +
                                  sq(servers_[i].socket) + (servers_[i].has_qx ? " qx <" : " <") + sq(in),
                              dir_ + "/out" + std::to_string(i), output);
}

std::string MariaCluster::query_value(int i, const std::string &text) const
{
    std::string out;
    if (!sql(i, text, out))
        return "";
    return out.substr(0, out.find_first_of("\t\n"));
}

void MariaCluster::launch(Server &s)
{
    s.pid = srvtest::spawn({"mariadbd", "--no-defaults", "--user=root", "--datadir=" + s.data,
                            "--port=" + std::to_string(s.port), "--socket=" + s.socket, "--log-error=" + s.log,
                            "--pid-file=" + s.data + "/server.pid",
                            "--tmpdir=" + s.data + ".tmp",   /* not /tmp: other servers' files are there */
                            "--bind-address=127.0.0.1", "--character-set-server=utf8mb4", "--skip-name-resolve",
                            "--skip-log-bin", "--local-infile=1", "--performance-schema=OFF",
                            "--innodb-buffer-pool-size=96M", "--innodb-log-file-size=64M",
                            "--innodb-flush-log-at-trx-commit=2", "--max-connections=60"},
                           s.log);
}

bool MariaCluster::wait_ready(Server &s, std::string &reason) const
{
    std::string out;
    const std::string ping = "mariadb-admin --no-defaults -uroot -S " + sq(s.socket) + " ping";
    const std::string ping_out = s.data + ".ping";
    return srvtest::wait_ready(s.pid, [&] { return srvtest::run_shell(ping, ping_out, out); }, s.log, reason);
}

bool MariaCluster::start(int servers, std::string &reason)
{
    found_ = srvtest::on_path("mariadbd") && srvtest::on_path("mariadb-install-db") && srvtest::on_path("mariadb");
    if (!found_) {
        reason = "MariaDB server programs (mariadbd, mariadb-install-db) not found; scripts/install-deps installs them";
        return false;
    }
    dir_ = srvtest::make_temp_dir("qxmaria");
    if (dir_.empty()) {
        reason = "cannot make a temporary directory";
        return false;
    }
    std::string out;
    /* The bootstrap's temporary tables go to a folder of its own: in a
    ** shared /tmp, another test program's bootstrap at the same moment made
    ** it fail now and then. */
    std::filesystem::create_directory(dir_ + "/tmp");
    if (!srvtest::run_shell("mariadb-install-db --no-defaults --user=root --datadir=" + sq(dir_ + "/d0") +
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
        launch(s);
    for (int i = 0; i < servers; i++) {
        if (!wait_ready(servers_[i], reason))
            return false;
        if (!sql(i,
                 "CREATE DATABASE qx CHARACTER SET utf8mb4; CREATE USER qx@'%' IDENTIFIED BY 'qxpw';"
                 "GRANT ALL ON *.* TO qx@'%' WITH GRANT OPTION;",
                 out)) {
            reason = "cannot set up server " + std::to_string(i) + ": " + out;
            return false;
        }
        servers_[i].has_qx = true;
    }
    return true;
}

bool MariaCluster::kill_server(int i)
{
    if (servers_[i].pid <= 0)
        return false;
    srvtest::stop_process(servers_[i].pid, SIGKILL);
    return true;
}

bool MariaCluster::restart(int i, std::string &reason)
{
    launch(servers_[i]);
    return wait_ready(servers_[i], reason);
}

void MariaCluster::stop()
{
    /* A clean shutdown takes a second or two: every server is told at once. */
    for (Server &s : servers_)
        if (s.pid > 0)
            ::kill(s.pid, SIGTERM);
    for (Server &s : servers_)
        srvtest::stop_process(s.pid, SIGTERM);
    servers_.clear();
    srvtest::remove_dir(dir_);
}

} // namespace mariatest
