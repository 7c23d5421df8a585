/*
** The MariaDB layer's pieces that need no server: target URIs, the LOAD
** DATA text form of values, table names and Spider comments.
*/
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "maria_batch.h"
#include "maria_catalog.h"
#include "maria_conn.h"
#include "maria_shard.h"
#include "qxdta.h"

namespace {

/* Reads one LOAD DATA line back as the server reads it: its fields, a null
** as std::nullopt. */
void split_line(std::string_view line, std::vector<std::optional<std::string>> &fields)
{
    fields.clear();
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    std::string cur;
    bool null = false;
    for (size_t i = 0;; i++) {
        if (i == line.size() || line[i] == '\t') {
            fields.push_back(null ? std::nullopt : std::optional<std::string>(cur));
            cur.clear();
            null = false;
            if (i == line.size())
                return;
            continue;
        }
        if (line[i] != '\\' || i + 1 == line.size()) {
            cur += line[i];
            continue;
        }
        const char e = line[++i];
        if (e == 'N' && cur.empty() && (i + 1 == line.size() || line[i + 1] == '\t'))
            null = true;
        else
            cur += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    }
}


TEST(MariaUri, ReadsEveryPartAndRefusesWhatIsMissing)
{
    qxmaria::Endpoint ep;
    std::string err;
    /* The socket form, and percent-encoded passwords, are the end-to-end suite's. */
    ASSERT_TRUE(qxmaria::parse_uri("mariadb://u%40x:p%3Aw@db.example:3307/sales", ep, err)) << err;
    EXPECT_EQ(ep.password, "p:w");
    EXPECT_EQ(qxmaria::display_name(ep), "MariaDB database=sales host=db.example port=3307 user=u@x");
    ASSERT_TRUE(qxmaria::parse_uri("mysql://root@localhost/d", ep, err)) << err;
    EXPECT_EQ(ep.port, 3306u);

    for (const char *bad : {"mariadb://u@h:0/d", "mariadb://u@h:99999/d", "mariadb://u@h/", "mariadb://h/d",
                            "mariadb://u@h/d?ssl=1", "mariadb://u%4@h/d", "postgresql://u@h/d"})
        EXPECT_FALSE(qxmaria::parse_uri(bad, ep, err)) << bad;
    EXPECT_TRUE(qxmaria::is_uri("mysql://x"));
    EXPECT_FALSE(qxmaria::is_uri("host=x dbname=y"));
}

/* Every byte value survives the text form, and \N stays text unless it is a null. */
TEST(MariaBatch, EscapesRoundTripAndNullsStayApart)
{
    std::string tricky;
    for (int c = 0; c < 256; c++)
        tricky += static_cast<char>(c);
    const std::vector<std::optional<std::string>> values = {tricky, std::string("\\N"), std::nullopt, std::string(),
                                                            std::string("a\tb\\"), std::string("N")};
    std::string line;
    for (size_t i = 0; i < values.size(); i++) {
        if (i)
            line += '\t';
        if (values[i])
            qxmaria::append_escaped(line, *values[i]);
        else
            line += "\\N";
    }
    line += '\n';
    std::vector<std::optional<std::string>> back;
    split_line(line, back);
    EXPECT_EQ(back, values);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "a raw newline inside a value";

    /* Values are checked 8 bytes at a time: each byte that needs an escape,
    ** and its neighbours that do not (0x0e, 0x5b, 0x5d, 0x80, 0xff), at every
    ** place of values up to three words long, next to 4-byte characters. */
    for (const char special : {'\\', '\t', '\n', '\r', '\0', '\x0e', '\x5b', '\x5d', '\x80', '\xff'})
        for (size_t len = 1; len <= 24; len++)
            for (size_t at = 0; at < len; at++) {
                std::string value(len, 'a');
                for (size_t i = 0; i + 4 <= len; i += 6)
                    value.replace(i, 4, "\xF0\x9F\x8D\x80");
                value[at] = special;
                std::string escaped;
                qxmaria::append_escaped(escaped, value);
                const size_t escapes = std::string_view("\\\t\n\r").find(special) != std::string_view::npos ||
                                               special == '\0'
                                           ? 1
                                           : 0;
                ASSERT_EQ(escaped.size(), len + escapes) << len << " " << at << " " << int(special);
                split_line(escaped, back);
                ASSERT_EQ(back, (std::vector<std::optional<std::string>>{value})) << len << " " << at;
            }
}

TEST(MariaCatalog, TableNamesAndTypes)
{
    qxmaria::TableRef ref;
    ASSERT_TRUE(qxmaria::parse_table_ref("sales.`Odd``Name`", ref));
    EXPECT_EQ(ref.database, "sales");
    EXPECT_FALSE(ref.exact_db);
    EXPECT_EQ(ref.name, "Odd`Name");
    EXPECT_TRUE(ref.exact_name);
    EXPECT_FALSE(qxmaria::parse_table_ref("`open", ref));
    EXPECT_FALSE(qxmaria::parse_table_ref("a.b.c", ref));

    EXPECT_EQ(qxmaria::load_type_code("tinyint", "tinyint(3) unsigned"), QXDT_SMALLINT);
    EXPECT_EQ(qxmaria::load_type_code("int", "int(11)"), QXDT_INT);
    EXPECT_EQ(qxmaria::load_type_code("int", "int(10) unsigned"), QXDT_BIGINT);
    EXPECT_EQ(qxmaria::load_type_code("datetime", "datetime(6)"), QXDT_TIMESTAMP);
    EXPECT_EQ(qxmaria::load_type_code("point", "point"), -1);
    EXPECT_EQ(qxmaria::load_type_code("bit", "bit(1)"), -1);
}

/* Partition placement is checked against the server (test_qxfldr_maria_spider). */
TEST(MariaShard, CommentsReadAsTheServerReadsThem)
{
    const auto params = qxmaria::parse_comment("wrapper \"mysql\", srv 'b1',table \"t\\\"x\" , port \"3307\"");
    EXPECT_EQ(params.at("wrapper"), "mysql");
    EXPECT_EQ(params.at("srv"), "b1");
    EXPECT_EQ(params.at("table"), "t\"x");
    EXPECT_EQ(params.at("port"), "3307");
}

} // namespace
