/*
** qxfldr into MariaDB, end to end: the program run as a process against the
** private server of this test program. The scenarios every target passes
** and those every server passes run here, then what only this target has:
** strict values, the server's refusals, and a server that asks for a local
** file. (The password scenario runs over the Unix socket.)
*/
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "maria_batch.h"
#include "maria_conn.h"
#include "support/qxfldr_server_scenarios.h"
#include "support/maria_sql.h"

namespace {

[[maybe_unused]] auto *const g_env = testing::AddGlobalTestEnvironment(new mariatest::ClusterEnv(1));

using mariatest::cluster;

/* The server of the program, read through libmariadb. */
class MariaTarget final : public qxtest::Server {
public:
    MariaTarget() : conn_(mariatest::connect(0)) {}
    std::string db_arg() const override { return "db=" + cluster().uri(0); }
    bool exec(const std::string &sql) override
    {
        std::string err;
        return conn_.exec(mariatest::dialect(sql), err);
    }
    qxtest::Rows rows(const std::string &sql) override { return mariatest::rows_of(conn_, sql); }
    std::string duplicate_key_message() const override { return "Duplicate entry"; }
    std::string check_message() const override { return "CONSTRAINT `k.v` failed"; }

    /* The user is made for TCP and for the socket (localhost). */
    void add_user(const std::string &user, const std::string &password) override
    {
        for (const char *host : {"'%'", "localhost"})
            mariatest::sql(0, std::string("DROP USER IF EXISTS ") + user + "@" + host + "; CREATE USER " + user + "@" +
                                  host + " IDENTIFIED BY '" + password + "'; GRANT ALL ON qx.* TO " + user + "@" + host);
    }
    /* Over the Unix socket, the password percent-encoded, as a URI may carry it. */
    std::string db_as(const std::string &user, const std::string &password) const override
    {
        std::string encoded;
        for (char c : password)
            encoded += c == '-' ? std::string("%2D") : std::string(1, c);
        return "mysql://" + user + ":" + encoded + "@localhost/qx?socket=" + cluster().socket(0);
    }
    std::string log_name_of(const std::string &user) const override
    {
        return "MariaDB database=qx socket=" + cluster().socket(0) + " user=" + user;
    }
    std::vector<std::pair<std::string, std::string>> bad_connections() const override
    {
        const std::string port = std::to_string(cluster().port(0));
        return {{"db=mariadb://qx:wrong@127.0.0.1:" + port + "/qx", "Access denied for user 'qx'"},
                {"db=mariadb://qx:qxpw@127.0.0.1:" + port + "/nodb", "Unknown database 'nodb'"},
                {"db=mariadb://qx@127.0.0.1:" + port, "names no user or no database"}};
    }
    bool kill(std::string &) override { return cluster().kill_server(0); }
    bool restart(std::string &why) override { return cluster().restart(0, why); }
    std::string lost_message() const override { return "connection to MariaDB lost"; }
    std::string unknown_column_message() const override { return "Unknown column 'nothing'"; }

private:
    qxmaria::Conn conn_;
};

} // namespace

namespace qxtest {
std::unique_ptr<Target> make_target(const Dir &)
{
    if (mariatest::current_cluster() == nullptr) {
        ADD_FAILURE() << "test servers: " << mariatest::cluster_failure();
        return nullptr;
    }
    return std::make_unique<MariaTarget>();
}
std::string skip_reason() { return mariatest::cluster_absent() ? mariatest::cluster_failure() : ""; }
} // namespace qxtest

namespace {

/* What the server alone can refuse (a key, a too long TEXT, an
** unsigned column's sign) is refused row by row with the server's message,
** and no other row is lost; what strict mode keeps out (a rounded decimal)
** is refused, not stored changed. Values of every kind arrive unchanged:
** 4-byte characters, tabs, backslashes, newlines, \N as text. */
TEST(QxfldrMaria, ServerRefusalsAndExactValues)
{
    MARIA_REQUIRE_CLUSTER();
    mariatest::sql(0, "DROP TABLE IF EXISTS v; CREATE TABLE v (id INT PRIMARY KEY, n INT UNSIGNED, "
                      "d DECIMAL(5,2), t TINYTEXT, s VARCHAR(8), at DATETIME(6), f DOUBLE)");
    qxtest::Dir dir;
    dir.write("data.txt", "1|5|1.25|\"a\tb\\\\c\"|\xF0\x9F\x98\x80x|2024-02-29 10:11:12.5|0.1\n"
                          "2|-1|1|x|y|2024-01-01|1\n"          /* unsigned: refused by the server */
                          "3|1|1.255|x|y|2024-01-01|1\n"       /* would be rounded: refused */
                          "1|1|1|dup|y|2024-01-01|1\n"         /* key given twice */
                          "4|1|1|" + std::string(300, 'z') + "|y|2024-01-01|1\n"   /* past TINYTEXT */
                          "5|1|-999.99|\\N|\"x\ny\"|1999-12-31 23:59:59|-1e300\n");
    const qxtest::RunResult r =
        mariatest::load(dir, "LOAD DATA INFILE 'data.txt' APPEND INTO TABLE v FIELDS TERMINATED BY '|' "
                  "OPTIONALLY ENCLOSE BY '\"' (id, n, d, t, s, at, f)\n",
             {"ERRORS=100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(qxtest::counts(2, 0, 4)), std::string::npos) << r.out << dir.read("fldr.log");
    qxmaria::Conn conn = mariatest::connect(0);
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT id, n, d, t, s, at, f FROM v ORDER BY id"),
              (qxtest::Rows{"1|5|1.25|a\tb\\\\c|\xF0\x9F\x98\x80x|2024-02-29 10:11:12.500000|0.1",
                            "5|1|-999.99|\\N|x\ny|1999-12-31 23:59:59.000000|-1e300"}));
    const std::string log = dir.read("fldr.log");
    for (const char *reason : {"row 2: refused by the database: Out of range value for column 'n'",
                               "row 3: refused by the database: Data truncated for column 'd'",
                               "row 4: refused by the database: Duplicate entry '1' for key 'PRIMARY'",
                               "row 5: refused by the database: Data too long for column 't'"})
        EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
    const std::string bad = dir.read("fldr.bad");
    EXPECT_EQ(std::count(bad.begin(), bad.end(), '\n'), 4) << bad;
}

/* One commit unit of several LOAD DATA parts, with refused rows in the first
** part (sent first without a savepoint), on both sides of a part boundary,
** in the middle of a part (a warning, not a key) and as the last row: the
** other rows are all stored, exactly once, and the refused ones are in the
** bad file in file order with the server's message. Then the same rows with
** ERRORS=3: the fourth refusal, in the second part, stops the load; the
** rows before it are kept, none after it is stored. */
TEST(QxfldrMaria, RefusalsInSeveralPartsOfOneUnit)
{
    MARIA_REQUIRE_CLUSTER();
    constexpr int P = static_cast<int>(qxmaria::BatchWriter::kPartRows), kRows = 2 * P + P / 2;
    const std::map<int, std::string> refused = {
        {1, "Duplicate entry '0'"},      {P, "Duplicate entry '2'"}, {P + 1, "Duplicate entry '2'"},
        {P + P / 2, "Data truncated for column 'd'"}, {2 * P + 1, "Duplicate entry '2'"},
        {kRows, "Duplicate entry '2'"}};
    std::string data, bad;             /* the bad file: the refused lines in file order */
    std::vector<size_t> bad_ends;      /* its length after each refusal */
    std::vector<std::pair<int, std::string>> stored = {{0, "0|0.50"}};   /* in id order; the row already there */
    for (int row = 1; row <= kRows; row++) {
        const auto it = refused.find(row);
        const std::string line = it == refused.end() ? std::to_string(row) + "|" + std::to_string(row % 1000) + ".25\n"
                                 : row == 1                               ? "0|1.00\n"
                                 : it->second.starts_with("Duplicate") ? "2|2.00\n"
                                                                          : std::to_string(row) + "|1.255\n";
        data += line;
        if (it != refused.end())
            bad_ends.push_back((bad += line).size());
        else
            stored.emplace_back(row, line.substr(0, line.size() - 1));
    }
    qxtest::Dir dir;
    dir.write("p.txt", data);
    const std::string ctl = "LOAD DATA INFILE 'p.txt' APPEND INTO TABLE p FIELDS TERMINATED BY '|' (id, d)\n";
    qxmaria::Conn conn = mariatest::connect(0);
    const auto reset = [] { mariatest::sql(0, "DROP TABLE IF EXISTS p; CREATE TABLE p (id INT PRIMARY KEY, d DECIMAL(6,2));"
                                              "INSERT INTO p VALUES (0, 0.5)"); };
    const auto rows_before = [&](int end) {
        qxtest::Rows want;
        for (const auto &[row, text] : stored)
            if (row < end)
                want.push_back(text);
        return want;
    };

    reset();
    qxtest::RunResult r = mariatest::load(dir, ctl, {"ERRORS=100", "ROWS=50000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(qxtest::counts(kRows - 6, 0, 6)), std::string::npos) << r.out;
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT id, d FROM p ORDER BY id"), rows_before(kRows + 1));
    EXPECT_EQ(dir.read("fldr.bad"), bad);
    const std::string log = dir.read("fldr.log");
    for (const auto &[row, message] : refused)
        EXPECT_NE(log.find("row " + std::to_string(row) + ": refused by the database: " + message), std::string::npos)
            << row << "\n" << log;

    reset();
    r = mariatest::load(dir, ctl, {"ERRORS=3", "ROWS=50000"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT id, d FROM p ORDER BY id"), rows_before(P + P / 2));
    EXPECT_EQ(dir.read("fldr.bad"), bad.substr(0, bad_ends[3]));
}

/* The server names the file of a LOCAL INFILE, and a server that is not the
** loader's own may name any file at any statement: the connection answers
** only from the loader's memory, so a request outside a load is refused and
** no file is read. */
TEST(QxfldrMaria, ServerAskingForALocalFileGetsNone)
{
    MARIA_REQUIRE_CLUSTER();
    qxtest::Dir dir;
    dir.write("secret.txt", "1\n2\n");
    mariatest::sql(0, "DROP TABLE IF EXISTS qx.leak; CREATE TABLE qx.leak (v INT)");
    qxmaria::Conn conn = mariatest::connect(0);
    std::string err;
    EXPECT_FALSE(conn.exec("LOAD DATA LOCAL INFILE '" + (dir / "secret.txt") + "' INTO TABLE leak", err));
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT count(*) FROM leak"), std::vector<std::string>{"0"});
}

/* The three ways a batch reaches the server store the same rows and refuse
** the same ones with the same messages: numbers sent in binary only where
** the column reads them as their text would be read (a YEAR takes 0 as
** 0000 but '0' as 2000, an ENUM takes 1 as its first member but '1' as the
** member named '1'), a numeric column holding text in a row as text, every
** byte of a text unchanged. Refused rows leave when the caller rolls back
** and sends again, and the rows that follow them keep their values. */
TEST(QxfldrMaria, EveryPathStoresTheSameRows)
{
    MARIA_REQUIRE_CLUSTER();
    using qxmaria::Field;
    const auto i = [](int64_t v) { return Field{Field::Int, v, 0, {}}; };
    const auto r = [](double v) { return Field{Field::Real, 0, v, {}}; };
    const auto t = [](std::string_view v) { return Field{Field::Text, 0, 0, v}; };
    const Field null{};
    const std::vector<std::vector<Field>> rows = {
        {i(1), i(0), i(-5), r(0.1), t("a\tb\\c"), i(1)},
        {i(2), null, t("7"), null, t("\xF0\x9F\x98\x80x\n"), t("2")},
        {i(1), i(1999), i(1), r(1), t("dup"), null},                  /* key given twice */
        {i(4), i(69), null, r(-1e300), t("toolong"), null},           /* past VARCHAR(6) */
        {i(5), i(69), i(INT64_MAX), r(1.5), t(""), null},
    };
    const std::vector<std::string> cols = {"id", "y", "n", "f", "t", "e"};
    const std::vector<uint8_t> numeric = {1, 0, 1, 1, 0, 0};
    const std::vector<std::string> want = {"1|2000|-5|0.1|a\tb\\c|1", "2|<null>|7|<null>|\xF0\x9F\x98\x80x\n|2",
                                           "5|2069|9223372036854775807|1.5||<null>"};
    for (const auto path : {qxmaria::SendPath::bulk, qxmaria::SendPath::load_data, qxmaria::SendPath::insert}) {
        SCOPED_TRACE(static_cast<int>(path));
        mariatest::sql(0, "DROP TABLE IF EXISTS w; CREATE TABLE w (id INT PRIMARY KEY, y YEAR, n BIGINT, f DOUBLE, "
                          "t VARCHAR(6), e ENUM('2', '1'))");
        qxmaria::Conn conn = mariatest::connect(0);
        qxmaria::BatchWriter writer(conn, "`qx`.`w`", cols, path, numeric);
        ASSERT_EQ(writer.path(), path);
        for (size_t row = 0; row < rows.size(); row++)
            writer.add_row(rows[row], row);
        std::vector<std::string> refused;
        const auto on_refused = [&](const qxmaria::Refusal &f) {
            refused.push_back(std::to_string(f.tag) + ": " + f.message);
            return true;
        };
        std::string err;
        ASSERT_TRUE(conn.exec("START TRANSACTION", err)) << err;
        qxmaria::SendResult sent = writer.send(on_refused);
        EXPECT_EQ(sent.status, qxmaria::SendStatus::ok) << sent.error;
        EXPECT_EQ(sent.kept, 3u);
        EXPECT_THAT(refused, testing::ElementsAre("2: Duplicate entry '1' for key 'PRIMARY'",
                                                  "3: Data too long for column 't' at row 1"));
        /* Rolled back and sent again: the refused rows are gone, none is refused twice. */
        ASSERT_TRUE(conn.exec("ROLLBACK", err)) << err;
        writer.unsend();
        EXPECT_EQ(writer.pending(), 3u);
        ASSERT_TRUE(conn.exec("START TRANSACTION", err)) << err;
        sent = writer.send(on_refused);
        EXPECT_EQ(sent.status, qxmaria::SendStatus::ok) << sent.error;
        EXPECT_EQ(sent.kept, 3u);
        EXPECT_EQ(refused.size(), 2u);
        ASSERT_TRUE(conn.exec("COMMIT", err)) << err;
        EXPECT_EQ(mariatest::rows_of(conn, "SELECT id, y, n, f, t, e FROM w ORDER BY id"), want);
    }
}

/* A row bigger than the server's packet limit (16 MiB here) cannot go in
** one bulk execution; it is streamed, and the rows around it are stored. */
TEST(QxfldrMaria, RowBeyondThePacketLimitIsStored)
{
    MARIA_REQUIRE_CLUSTER();
    using qxmaria::Field;
    mariatest::sql(0, "DROP TABLE IF EXISTS big; CREATE TABLE big (id INT PRIMARY KEY, m LONGTEXT)");
    qxmaria::Conn conn = mariatest::connect(0);
    ASSERT_EQ(mariatest::rows_of(conn, "SELECT @@max_allowed_packet"), std::vector<std::string>{"16777216"});
    std::string huge(17 << 20, 'x');
    huge[1000] = '\t';
    huge[2000] = '\\';
    qxmaria::BatchWriter writer(conn, "`qx`.`big`", {"id", "m"}, qxmaria::SendPath::bulk, {1, 0});
    for (int64_t id = 1; id <= 3; id++) {
        const std::vector<Field> row = {Field{Field::Int, id, 0, {}},
                                        Field{Field::Text, 0, 0, id == 2 ? std::string_view(huge) : "small"}};
        writer.add_row(row, static_cast<uint64_t>(id));
    }
    std::string err;
    ASSERT_TRUE(conn.exec("START TRANSACTION", err)) << err;
    const qxmaria::SendResult sent = writer.send([](const qxmaria::Refusal &) { return true; });
    EXPECT_EQ(sent.status, qxmaria::SendStatus::ok) << sent.error;
    ASSERT_TRUE(conn.exec("COMMIT", err)) << err;
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT id, length(m) FROM big ORDER BY id"),
              (std::vector<std::string>{"1|5", "2|17825792", "3|5"}));
    EXPECT_EQ(mariatest::rows_of(conn, "SELECT substr(m, 1000, 3) = CONCAT('x', CHAR(9), 'x'), "
                                       "substr(m, 2001, 1) = CHAR(92) FROM big WHERE id = 2"),
              std::vector<std::string>{"1|1"});
}

} // namespace
