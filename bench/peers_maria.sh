#!/usr/bin/env bash
# MariaDB section of the peer comparison: three private servers (mariadbd
# --no-defaults --user=root, a data folder each in a temporary directory,
# loopback ports), server 0 also the Spider front node of a table
# PARTITION BY HASH (id) over servers 1 and 2. The same data file loaded:
#   - into one server by the mariadb client's LOAD DATA LOCAL INFILE and by
#     qxfldr with 1 and 2 workers;
#   - into the Spider table by LOAD DATA LOCAL INFILE through the front and
#     by qxfldr (which loads each backend directly).
# Each run starts on freshly emptied tables, once the servers have written
# the pages and purged the history the run before left (their background
# work is charged to no run). The one-server loaders and the Spider load by
# qxfldr run MARIA_PEER_ROUNDS times (3 by default) in turn, so that a
# slower spell of a shared machine falls on all of them; each run is
# printed, then the median of each. Sourced by bench/peers.sh, or run alone:
#   bench/peers_maria.sh DATA_FILE CONTROL_FILE TABLE 'COLUMNS DDL' 'LOAD DATA OPTIONS' [SPIDER_DATA SPIDER_CTL]
# The control files name TABLE; qxfldr gets db=<uri> on its command line.
# Prints one line per run, then one per loader:
#   mariadb  <loader>  <rows> rows  <seconds> s  <rows/s>
#   mariadb  median <loader>  <seconds> s (<n> times the speed of <the client>)
# With MARIA_PEER_ROWS (and MARIA_SPIDER_ROWS) set, a loader that stores
# another number of rows is reported, and maria_peers returns 1 at the end.

maria_peer_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts three servers; sets MARIA_PEER_DIR and MARIA_PEER_PORT0..2.
maria_peer_start() {
  command -v mariadbd >/dev/null || { echo "mariadb: server programs not found (scripts/install-deps)" >&2; return 1; }
  MARIA_PEER_DIR=$(mktemp -d /tmp/qxmariabench.XXXXXX)
  mariadb-install-db --no-defaults --user=root --datadir="$MARIA_PEER_DIR/d0" \
    --auth-root-authentication-method=socket --skip-test-db >"$MARIA_PEER_DIR/install.log" 2>&1 || return 1
  cp -a "$MARIA_PEER_DIR/d0" "$MARIA_PEER_DIR/d1"
  cp -a "$MARIA_PEER_DIR/d0" "$MARIA_PEER_DIR/d2"
  local i
  for i in 0 1 2; do
    local port
    port=$(maria_peer_port)
    eval "MARIA_PEER_PORT$i=$port"
    mariadbd --no-defaults --user=root --datadir="$MARIA_PEER_DIR/d$i" --port="$port" \
      --socket="$MARIA_PEER_DIR/s$i.sock" --bind-address=127.0.0.1 --character-set-server=utf8mb4 \
      --skip-name-resolve --skip-log-bin --local-infile=1 --performance-schema=OFF \
      --innodb-buffer-pool-size=1G --innodb-log-file-size=512M --innodb-flush-log-at-trx-commit=2 \
      --log-error="$MARIA_PEER_DIR/e$i.log" --pid-file="$MARIA_PEER_DIR/p$i.pid" >/dev/null 2>&1 &
  done
  for i in 0 1 2; do
    local n=0
    until mariadb-admin --no-defaults -uroot -S "$MARIA_PEER_DIR/s$i.sock" ping >/dev/null 2>&1; do
      n=$((n + 1)); [ $n -lt 300 ] || return 1; sleep 0.1
    done
    MARIA_PEER_DB= maria_peer_sql "$i" -e "CREATE DATABASE qx CHARACTER SET utf8mb4; CREATE USER qx@'%' IDENTIFIED BY 'qxpw';
                            GRANT ALL ON *.* TO qx@'%'" || return 1
  done
  maria_peer_sql 0 -e "INSTALL SONAME 'ha_spider';
    CREATE SERVER b1 FOREIGN DATA WRAPPER mysql OPTIONS (HOST '127.0.0.1', PORT $MARIA_PEER_PORT1, USER 'qx', PASSWORD 'qxpw', DATABASE 'qx');
    CREATE SERVER b2 FOREIGN DATA WRAPPER mysql OPTIONS (HOST '127.0.0.1', PORT $MARIA_PEER_PORT2, USER 'qx', PASSWORD 'qxpw', DATABASE 'qx');"
}

maria_peer_stop() {
  [ -n "${MARIA_PEER_DIR:-}" ] || return 0
  local i
  for i in 0 1 2; do
    [ -f "$MARIA_PEER_DIR/p$i.pid" ] && kill "$(cat "$MARIA_PEER_DIR/p$i.pid")" 2>/dev/null
  done
  for i in 0 1 2; do
    local n=0
    while [ -f "$MARIA_PEER_DIR/p$i.pid" ] && kill -0 "$(cat "$MARIA_PEER_DIR/p$i.pid")" 2>/dev/null; do
      n=$((n + 1))
      [ $n -lt 150 ] || { kill -9 "$(cat "$MARIA_PEER_DIR/p$i.pid")" 2>/dev/null; break; }
      sleep 0.2
    done
  done
  rm -rf "$MARIA_PEER_DIR"
  MARIA_PEER_DIR=""
}

# The median of each loader's runs, and how many times faster than the
# client (or than the client through the Spider front) qxfldr was.
maria_peer_medians() {
  local name
  for name in "${!MARIA_PEER_SECS[@]}"; do
    printf '%s\t%s\n' "$name" "${MARIA_PEER_SECS[$name]}"
  done | python3 -c '
import statistics, sys
med = {}
for line in sys.stdin:
    name, secs = line.rstrip("\n").split("\t")
    med[name] = statistics.median(float(s) for s in secs.split())
base = {"qxfldr 1 worker(s)": "mariadb LOAD DATA LOCAL INFILE", "qxfldr 2 worker(s)": "mariadb LOAD DATA LOCAL INFILE",
        "qxfldr, Spider 2 shards": "LOAD DATA LOCAL INFILE, Spider front"}
for name in ["mariadb LOAD DATA LOCAL INFILE", "qxfldr 2 worker(s)", "qxfldr 1 worker(s)",
             "LOAD DATA LOCAL INFILE, Spider front", "qxfldr, Spider 2 shards"]:
    if name in med:
        vs = " (%.2f times the speed of %s)" % (med[base[name]] / med[name], base[name]) if base.get(name) in med else ""
        print("mariadb  median %-27s %8.2f s%s" % (name, med[name], vs))
'
}

maria_peer_sql() {
  local i=$1; shift
  mariadb --no-defaults -uroot -S "$MARIA_PEER_DIR/s$i.sock" --local-infile=1 --default-character-set=utf8mb4 \
    --batch --skip-column-names ${MARIA_PEER_DB-qx} "$@"
}

# Waits until every server has written its changed pages and purged the
# old row versions (at most about 10 s), then restores the page-writing limit.
maria_peer_quiesce() {
  local i n left
  for i in 0 1 2; do
    maria_peer_sql "$i" -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
    for n in $(seq 200); do
      left=$(maria_peer_sql "$i" -e "SELECT
        (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY')
        + (SELECT IF(COUNT > 10, COUNT, 0) FROM information_schema.INNODB_METRICS WHERE NAME = 'trx_rseg_history_len')")
      [ "$left" = 0 ] && break
      sleep 0.05
    done
    maria_peer_sql "$i" -e "SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT"
  done
}

# maria_peer_time NAME SERVER_OF_COUNT TABLE EXPECTED CMD...: empties the
# tables, runs, counts; the seconds also go to MARIA_PEER_SECS[NAME].
declare -A MARIA_PEER_SECS
maria_peer_time() {
  local name=$1 server=$2 table=$3 expected=$4; shift 4
  local i
  for i in 0 1 2; do maria_peer_sql "$i" -e "TRUNCATE TABLE $table" 2>/dev/null || true; done
  maria_peer_quiesce
  local start end rows secs
  start=$(date +%s.%N)
  if ! "$@" >"$MARIA_PEER_DIR/run.out" 2>&1; then
    echo "mariadb  $name  failed: $(tail -1 "$MARIA_PEER_DIR/run.out")"
    MARIA_PEER_COUNT_FAILED=1
    return 0
  fi
  end=$(date +%s.%N)
  rows=$(maria_peer_sql "$server" -e "SELECT COUNT(*) FROM $table")
  secs=$(echo "$end - $start" | bc -l)
  printf 'mariadb  %-34s %10s rows  %8.2f s  %10.0f rows/s\n' "$name" "$rows" "$secs" "$(echo "$rows / $secs" | bc -l)"
  MARIA_PEER_SECS[$name]+="$secs "
  if [ -n "$expected" ] && [ "$rows" != "$expected" ]; then
    echo "mariadb  ROW COUNT MISMATCH: $name loaded $rows of $expected rows"
    MARIA_PEER_COUNT_FAILED=1
  fi
}

# maria_peers DATA CTL TABLE COLUMNS_DDL LOAD_OPTIONS [SPIDER_DATA SPIDER_CTL]
maria_peers() {
  local data=$1 ctl=$2 table=$3 cols=$4 opts=$5 sdata=${6:-} sctl=${7:-}
  local qxfldr=${QXFLDR:-build/bin/qxfldr}
  MARIA_PEER_COUNT_FAILED=0
  maria_peer_start || { echo "mariadb: the servers did not start"; maria_peer_stop; return 1; }
  # Stopped on every way out: the end below, a failed step (set -e), or the script's exit.
  trap maria_peer_stop RETURN EXIT
  maria_peer_sql 0 -e "CREATE TABLE $table ($cols)"
  MARIA_PEER_SECS=()
  local n round uri="mariadb://qx:qxpw@127.0.0.1:$MARIA_PEER_PORT0/qx"
  for round in $(seq "${MARIA_PEER_ROUNDS:-3}"); do
    maria_peer_time 'mariadb LOAD DATA LOCAL INFILE' 0 "$table" "${MARIA_PEER_ROWS:-}" \
      maria_peer_sql 0 -e "LOAD DATA LOCAL INFILE '$data' INTO TABLE $table CHARACTER SET utf8mb4 $opts"
    for n in 2 1; do
      maria_peer_time "qxfldr $n worker(s)" 0 "$table" "${MARIA_PEER_ROWS:-}" \
        "$qxfldr" control="$ctl" db="$uri" task_thread_number="$n" errors=1000000000 silent=TRUE
    done
  done
  [ -n "$sdata" ] || { maria_peer_medians; maria_peer_stop; [ "$MARIA_PEER_COUNT_FAILED" = 0 ]; return; }
  # The Spider table: the same columns on both backends, HASH (id) on the front.
  maria_peer_sql 0 -e "DROP TABLE $table"
  for n in 1 2; do maria_peer_sql "$n" -e "CREATE TABLE $table ($cols)"; done
  maria_peer_sql 0 -e "CREATE TABLE $table ($cols) ENGINE=SPIDER COMMENT='wrapper \"mysql\", table \"$table\"'
    PARTITION BY HASH (id) (PARTITION p0 COMMENT = 'srv \"b1\"', PARTITION p1 COMMENT = 'srv \"b2\"')"
  maria_peer_time 'LOAD DATA LOCAL INFILE, Spider front' 0 "$table" "${MARIA_SPIDER_ROWS:-}" \
    maria_peer_sql 0 -e "LOAD DATA LOCAL INFILE '$sdata' INTO TABLE $table CHARACTER SET utf8mb4 $opts"
  for round in $(seq "${MARIA_PEER_ROUNDS:-3}"); do
    maria_peer_time 'qxfldr, Spider 2 shards' 0 "$table" "${MARIA_SPIDER_ROWS:-}" \
      "$qxfldr" control="$sctl" db="$uri" errors=1000000000 silent=TRUE
  done
  maria_peer_medians
  maria_peer_stop
  [ "$MARIA_PEER_COUNT_FAILED" = 0 ]
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ $# -ne 5 ] && [ $# -ne 7 ]; then
    sed -n '2,23p' "$0" >&2
    exit 2
  fi
  maria_peers "$@"
fi
