/*
** MariaDB (and MySQL-protocol) connections of the reference loader.
**
** A target is named by a URI:
**   mariadb://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?socket=PATH]
** (mysql:// is the same). Every session the loader opens:
**   (1) exchanges text in utf8mb4, so that 4-byte characters pass unchanged;
**   (2) runs in strict SQL mode (STRICT_ALL_TABLES, NO_ZERO_DATE,
**       NO_ZERO_IN_DATE, ERROR_FOR_DIVISION_BY_ZERO): the server refuses a
**       value it would otherwise change, never stores a changed one;
**   (3) opens its transactions itself (START TRANSACTION): a catalog read
**       outside one holds no lock.
** Every failure is told as one line, and never repeats a password.
*/
#ifndef QXFLDR_MARIA_CONN_H
#define QXFLDR_MARIA_CONN_H

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxmaria {

/* Where a server is and who the loader is there. */
struct Endpoint {
    std::string user;
    std::string password;
    std::string host = "localhost";
    unsigned    port = 3306;
    std::string database;
    std::string socket;        /* unix socket path; used when not empty */

    bool operator==(const Endpoint &) const = default;
};

/* True when `db` names a MariaDB target (mariadb:// or mysql://). */
bool is_uri(std::string_view db);
/* Reads a target URI (user, password and path percent-decoded). False with err. */
bool parse_uri(std::string_view uri, Endpoint &out, std::string &err);
/* "MariaDB database=d host=h port=p user=u": never the password. */
std::string display_name(const Endpoint &ep);

/* One line: line breaks and runs of blanks become one space, ends trimmed. */
std::string one_line(std::string_view text);
/* `name` in backquotes, inner backquotes doubled. */
std::string quote_ident(std::string_view name);

/* Rows of a small query, every value as text; a null is std::nullopt. */
using Row = std::vector<std::optional<std::string>>;

/* Kinds of failure, by the server's or the client library's error number. */
bool is_lost_error(unsigned err);      /* the session is gone */
bool is_conflict_error(unsigned err);  /* deadlock or lock wait: no row's fault */
/* An error a row causes (a value, a key, a constraint, a partition): the
** row is refused and the others go on. Anything else ends the transaction. */
bool is_row_error(unsigned err, std::string_view sqlstate);

/* An owned session (rules (1) to (3) above). */
/* What a LOAD DATA LOCAL INFILE of a connection sends: bytes the loader
** holds in memory. */
struct InfileSource {
    const char *at = nullptr;
    size_t      left = 0;
};

class Conn {
public:
    Conn() = default;
    Conn(Conn &&other) noexcept : conn_(other.conn_), ep_(std::move(other.ep_)) { other.conn_ = nullptr; }
    Conn &operator=(Conn &&other) noexcept;
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() { close(); }

    /* Connects; "cannot connect to MariaDB at HOST:PORT: ..." on failure. */
    bool open(const Endpoint &ep, std::string &err);
    void close();

    MYSQL *get() const { return conn_; }
    const Endpoint &endpoint() const { return ep_; }
    explicit operator bool() const { return conn_ != nullptr; }
    /* The server executes a prepared statement over arrays of rows. */
    bool bulk_supported() const;
    /* The last statement failed because the session is gone. */
    bool lost() const;

    /* Runs a statement and drops any result; false with the server's message. */
    bool exec(const std::string &sql, std::string &err);
    /* Runs a query and returns all its rows; false with err. */
    bool query(const std::string &sql, std::vector<Row> &rows, std::string &err);
    /* The last error, one line, and its number and SQLSTATE. */
    std::string error() const;
    unsigned errnum() const;
    std::string sqlstate() const;
    /* `text` as the inside of a single-quoted SQL string. */
    std::string escape(std::string_view text) const;
    /* Answers the server's LOCAL INFILE requests from src until the next
    ** call; with nullptr, the state open() leaves, every request is refused.
    ** The client library never opens a file for the server: a server that
    ** asks for one by name (a rogue server may ask for any path, at any
    ** statement) gets nothing. */
    void set_infile_source(InfileSource *src);

private:
    /* Sends a statement and leaves its result to be read. */
    bool exec_keep(const std::string &sql, std::string &err);

    MYSQL   *conn_ = nullptr;
    Endpoint ep_;
};

/* Sets the lock wait of the session's next statements, in seconds. */
bool set_lock_wait(Conn &conn, unsigned seconds, std::string &err);

} // namespace qxmaria

#endif
