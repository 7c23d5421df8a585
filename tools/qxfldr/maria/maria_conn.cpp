/*
** MariaDB sessions: see maria_conn.h.
*/
#include "maria_conn.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qxmaria {

namespace {

/* The session settings every connection runs under (maria_conn.h rules). */
constexpr const char *kStrictMode =
    "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
    "NO_ENGINE_SUBSTITUTION'";

bool percent_decode(std::string_view in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        uint8_t byte = 0;
        const char *digits = in.data() + i + 1;
        if (i + 2 >= in.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2)
            return false;
        out += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

/* The client library's global state, set up once before any thread connects. */
void library_init()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

} // namespace

bool is_uri(std::string_view db)
{
    return db.starts_with("mariadb://") || db.starts_with("mysql://");
}

bool parse_uri(std::string_view uri, Endpoint &out, std::string &err)
{
    out = Endpoint{};
    const size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos || !is_uri(uri)) {
        err = "not a MariaDB URI (mariadb://USER[:PASSWORD]@HOST[:PORT]/DATABASE)";
        return false;
    }
    std::string_view rest = uri.substr(scheme + 3);
    std::string_view query;
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    bool ok = percent_decode(path, out.database);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = userinfo.find(':');
        ok = ok && percent_decode(userinfo.substr(0, colon), out.user);
        if (colon != std::string_view::npos)
            ok = ok && percent_decode(userinfo.substr(colon + 1), out.password);
    }
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
        const std::string port(authority.substr(colon + 1));
        char *end = nullptr;
        const unsigned long p = std::strtoul(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || p == 0 || p > 65535) {
            err = "bad port in the MariaDB URI: " + port;
            return false;
        }
        out.port = static_cast<unsigned>(p);
        authority = authority.substr(0, colon);
    }
    if (!authority.empty())
        out.host = std::string(authority);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.starts_with("socket="))
            ok = ok && percent_decode(pair.substr(7), out.socket);
        else if (!pair.empty()) {
            err = "unknown MariaDB URI parameter: " + std::string(pair.substr(0, pair.find('=')));
            return false;
        }
    }
    if (!ok) {
        err = "bad percent escape in the MariaDB URI";
        return false;
    }
    if (out.user.empty() || out.database.empty()) {
        err = "the MariaDB URI names no user or no database (mariadb://USER[:PASSWORD]@HOST[:PORT]/DATABASE)";
        return false;
    }
    return true;
}

std::string display_name(const Endpoint &ep)
{
    std::string out = "MariaDB database=" + ep.database;
    if (!ep.socket.empty())
        out += " socket=" + ep.socket;
    else
        out += " host=" + ep.host + " port=" + std::to_string(ep.port);
    return out + " user=" + ep.user;
}

std::string one_line(std::string_view text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string quote_ident(std::string_view name)
{
    std::string out = "`";
    for (char c : name) {
        if (c == '`')
            out += '`';
        out += c;
    }
    return out + "`";
}

bool is_lost_error(unsigned err)
{
    return (err >= CR_MIN_ERROR && err <= CR_MAX_ERROR) || err == ER_SERVER_SHUTDOWN ||
           err == ER_CONNECTION_KILLED || err == ER_QUERY_INTERRUPTED || err == ER_NET_READ_ERROR ||
           err == ER_NET_WRITE_INTERRUPTED || err == ER_NET_READ_INTERRUPTED || err == ER_NET_ERROR_ON_WRITE;
}

bool is_conflict_error(unsigned err)
{
    return err == ER_LOCK_DEADLOCK || err == ER_LOCK_WAIT_TIMEOUT;
}

bool is_row_error(unsigned err, std::string_view sqlstate)
{
    if (is_lost_error(err) || is_conflict_error(err))
        return false;
    /* Class 22 (data), 23 (integrity), 44 (check option), 45 (a trigger's SIGNAL). */
    for (const char *cls : {"22", "23", "44", "45"})
        if (sqlstate.starts_with(cls))
            return true;
    switch (err) {
    case ER_NO_PARTITION_FOR_GIVEN_VALUE:
    case ER_TRUNCATED_WRONG_VALUE:
    case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
    case ER_WARN_DATA_OUT_OF_RANGE:
    case WARN_DATA_TRUNCATED:
    case ER_DATA_TOO_LONG:
    case ER_BAD_NULL_ERROR:
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_CONSTRAINT_FAILED:
    case ER_INVALID_CHARACTER_STRING:
    case ER_CANNOT_CONVERT_CHARACTER:
    case ER_SIGNAL_EXCEPTION:
    case ER_WRONG_VALUE_FOR_TYPE:
    case ER_DATETIME_FUNCTION_OVERFLOW:
    case ER_ROW_IS_REFERENCED_2:
    case ER_NO_REFERENCED_ROW_2:
        return true;
    default:
        return false;
    }
}

Conn &Conn::operator=(Conn &&other) noexcept
{
    if (this != &other) {
        close();
        conn_ = other.conn_;
        ep_ = std::move(other.ep_);
        other.conn_ = nullptr;
    }
    return *this;
}

namespace {

/* The client library's LOCAL INFILE callbacks, over an InfileSource given
** as userdata; none given: the request is refused. */
int infile_init(void **ptr, const char *, void *userdata)
{
    *ptr = userdata;
    return userdata == nullptr ? 1 : 0;
}

int infile_read(void *ptr, char *buf, unsigned int buf_len)
{
    auto *src = static_cast<InfileSource *>(ptr);
    if (src == nullptr)
        return -1;
    const size_t n = std::min<size_t>(buf_len, src->left);
    std::memcpy(buf, src->at, n);
    src->at += n;
    src->left -= n;
    return static_cast<int>(n);
}

void infile_end(void *) {}

int infile_error(void *ptr, char *buf, unsigned int buf_len)
{
    if (ptr == nullptr && buf_len > 0)
        std::snprintf(buf, buf_len, "the loader sends no file the server asks for");
    return ptr == nullptr ? CR_UNKNOWN_ERROR : 0;
}

}  // namespace

void Conn::set_infile_source(InfileSource *src)
{
    if (conn_ != nullptr)
        mysql_set_local_infile_handler(conn_, infile_init, infile_read, infile_end, infile_error, src);
}

bool Conn::open(const Endpoint &ep, std::string &err)
{
    close();
    library_init();
    ep_ = ep;
    conn_ = mysql_init(nullptr);
    if (conn_ == nullptr) {
        err = "out of memory connecting to MariaDB";
        return false;
    }
    const unsigned timeout = 10;
    const my_bool local_infile = 1;
    mysql_optionsv(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(conn_, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    set_infile_source(nullptr);
    mysql_optionsv(conn_, MYSQL_INIT_COMMAND, kStrictMode);
    const bool by_socket = !ep.socket.empty();
    if (mysql_real_connect(conn_, by_socket ? "localhost" : ep.host.c_str(), ep.user.c_str(),
                           ep.password.empty() ? nullptr : ep.password.c_str(), ep.database.c_str(),
                           by_socket ? 0 : ep.port, by_socket ? ep.socket.c_str() : nullptr, 0) == nullptr) {
        const std::string where = by_socket ? ep.socket : ep.host + ":" + std::to_string(ep.port);
        err = "cannot connect to MariaDB at " + where + ": " + one_line(mysql_error(conn_));
        close();
        return false;
    }
    return true;
}

void Conn::close()
{
    if (conn_ != nullptr)
        mysql_close(conn_);
    conn_ = nullptr;
}

bool Conn::bulk_supported() const
{
    unsigned long caps = 0;
    return conn_ != nullptr && mariadb_get_infov(conn_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &caps) == 0 &&
           (caps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

bool Conn::lost() const
{
    return conn_ == nullptr || is_lost_error(mysql_errno(conn_));
}

std::string Conn::error() const
{
    return conn_ == nullptr ? "not connected" : one_line(mysql_error(conn_));
}

unsigned Conn::errnum() const
{
    return conn_ == nullptr ? CR_SERVER_LOST : mysql_errno(conn_);
}

std::string Conn::sqlstate() const
{
    return conn_ == nullptr ? "HY000" : mysql_sqlstate(conn_);
}

std::string Conn::escape(std::string_view text) const
{
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(conn_, out.data(), text.data(), text.size());
    out.resize(n);
    return out;
}

bool Conn::exec(const std::string &sql, std::string &err)
{
    if (!exec_keep(sql, err))
        return false;
    /* A statement that returns rows (SHOW, CALL) still leaves the session clean. */
    do {
        if (MYSQL_RES *res = mysql_store_result(conn_))
            mysql_free_result(res);
    } while (mysql_next_result(conn_) == 0);
    return true;
}

bool Conn::query(const std::string &sql, std::vector<Row> &rows, std::string &err)
{
    rows.clear();
    if (!exec_keep(sql, err))
        return false;
    MYSQL_RES *res = mysql_store_result(conn_);
    if (res == nullptr) {
        if (mysql_errno(conn_) != 0) {
            err = error();
            return false;
        }
        return true;
    }
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
        const unsigned long *lens = mysql_fetch_lengths(res);
        Row row(n);
        for (unsigned c = 0; c < n; c++)
            if (r[c] != nullptr)
                row[c] = std::string(r[c], lens[c]);
        rows.push_back(std::move(row));
    }
    mysql_free_result(res);
    return true;
}

bool Conn::exec_keep(const std::string &sql, std::string &err)
{
    if (conn_ == nullptr) {
        err = "not connected";
        return false;
    }
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
        err = error();
        return false;
    }
    return true;
}

bool set_lock_wait(Conn &conn, unsigned seconds, std::string &err)
{
    return conn.exec("SET SESSION innodb_lock_wait_timeout = " + std::to_string(seconds), err);
}

} // namespace qxmaria
