#!/usr/bin/env bash
# A Bazel remote cache on this machine: nginx serving a folder over HTTP/1.1
# with WebDAV uploads, on a free loopback port, with its own pid file, logs
# and temporary folders (nothing of the system's nginx is used or changed).
#
# Run:    webdav_cache.sh DIR      serves DIR/cache until interrupted, and
#                                  prints the --remote_cache URL
# Source: start_webdav_cache DIR   starts it in the background: sets
#                                  WEBDAV_CACHE_URL and WEBDAV_CACHE_PID, or
#                                  returns 1 with the reason on stderr
#         stop_webdav_cache        stops it (and waits for it)
#
# Two things Bazel needs of such a server: HTTP/1.1 (a cache that answers
# HTTP/1.0 takes uploads but fails every read), and more connections than
# Bazel opens (--remote_max_connections, at most WEBDAV_CACHE_CONNECTIONS,
# 100 by default; fewer lose uploads with "errors during bulk transfer").

WEBDAV_CACHE_CONNECTIONS=${WEBDAV_CACHE_CONNECTIONS:-100}

_webdav_cache_try() {
    local dir=$1 port=$2 nginx user=
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    if [ ! -x "$nginx" ]; then
        echo "webdav_cache: no nginx (scripts/install-deps.sh installs it)" >&2
        return 2
    fi
    mkdir -p "$dir/cache" "$dir/tmp"
    # As root the workers would otherwise run as nobody, who may not write
    # DIR; as anyone else the directive does not apply.
    [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
    cat >"$dir/nginx.conf" <<CONF
$user
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $((WEBDAV_CACHE_CONNECTIONS * 4)); }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:$port;
        root $dir/cache;
        location / {
            dav_methods PUT;
            create_full_put_path on;
            dav_access user:rw;
        }
    }
}
CONF
    : >"$dir/error.log"
    rm -f "$dir/nginx.pid"
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    WEBDAV_CACHE_PID=$!
    # Up when nginx has written its pid file, which it does once it holds
    # the port (so a connection is not taken by another program that holds
    # it), and the port takes a connection; gone when the port was taken.
    local i
    for i in $(seq 100); do
        if ! kill -0 "$WEBDAV_CACHE_PID" 2>/dev/null; then
            wait "$WEBDAV_CACHE_PID" 2>/dev/null
            WEBDAV_CACHE_PID=
            grep -q "Address already in use" "$dir/error.log" && return 1
            echo "webdav_cache: nginx did not start: $(cat "$dir/error.log")" >&2
            return 2
        fi
        if [ "$(cat "$dir/nginx.pid" 2>/dev/null)" = "$WEBDAV_CACHE_PID" ] &&
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            WEBDAV_CACHE_URL=http://127.0.0.1:$port
            return 0
        fi
        sleep 0.1
    done
    echo "webdav_cache: nginx did not answer on port $port: $(cat "$dir/error.log")" >&2
    stop_webdav_cache
    return 2
}

start_webdav_cache() {
    local dir i status
    dir=$(realpath -m "$1")
    for i in $(seq 20); do
        _webdav_cache_try "$dir" $((20000 + RANDOM % 40000))
        status=$?
        [ $status -eq 1 ] || return $status
    done
    echo "webdav_cache: no free loopback port after 20 tries" >&2
    return 1
}

stop_webdav_cache() {
    if [ -n "${WEBDAV_CACHE_PID:-}" ]; then
        kill -TERM "$WEBDAV_CACHE_PID" 2>/dev/null
        wait "$WEBDAV_CACHE_PID" 2>/dev/null
        WEBDAV_CACHE_PID=
    fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    [ $# -eq 1 ] || {
        echo "usage: webdav_cache.sh DIR" >&2
        exit 2
    }
    start_webdav_cache "$1" || exit 1
    trap 'stop_webdav_cache; exit 0' INT TERM
    echo "--remote_cache=$WEBDAV_CACHE_URL --remote_max_connections=$WEBDAV_CACHE_CONNECTIONS"
    wait "$WEBDAV_CACHE_PID"
fi
