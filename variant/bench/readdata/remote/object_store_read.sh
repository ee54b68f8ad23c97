#!/usr/bin/env bash
# Reading one object over loopback: s3:// (signed per request) against https:// of the same
# nginx, then through tinyproxy (CONNECT) and microsocks (SOCKS5) against direct. Runs
# itself in a network and mount namespace (root), where a hosts file maps the bucket's
# virtual host to 127.0.0.1. Usage: object_store_read.sh <build dir> [size, default 1G]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
size=${2:-1G}
if [ -z "${HX_IN_NAMESPACE:-}" ]; then
  exec env HX_IN_NAMESPACE=1 unshare -n -m "$0" "$build" "$size"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
host=bucket.s3.us-east-1.amazonaws.com
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" > hosts
mount --bind hosts /etc/hosts
mkdir -p www/bucket logs
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=BenchCA 2>/dev/null
openssl req $key -keyout srv.key -out srv.csr -subj /CN=$host 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" > srv.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext \
  -out srv.pem 2>/dev/null
head -c "$size" /dev/urandom > www/big
cat > nginx.conf <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/logs/error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; keepalive_requests 100000;
  client_body_temp_path $work/b; proxy_temp_path $work/p; fastcgi_temp_path $work/f;
  uwsgi_temp_path $work/u; scgi_temp_path $work/s;
  server { listen 127.0.0.1:443 ssl; ssl_certificate $work/srv.pem;
           ssl_certificate_key $work/srv.key; root $work/www; } }
CONF
printf 'Port 8888\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\nConnectPort 443\nLogLevel Error\n' \
  > tinyproxy.conf
nginx -p "$work" -c "$work/nginx.conf" &
tinyproxy -d -c tinyproxy.conf >/dev/null 2>&1 &
microsocks -i 127.0.0.1 -p 1080 >/dev/null 2>&1 &
for p in 443 8888 1080; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && break; sleep 0.05; done
done
export SSL_CERT_FILE=$work/ca.pem AWS_ACCESS_KEY_ID=AKIDBENCH AWS_SECRET_ACCESS_KEY=bench-secret
bytes=$(stat -c %s www/big)

# Milliseconds of the best of three sequential reads of the URL.
read_ms() {
  env "${@:2}" HX_BENCH_URL="$1" HX_BENCH_LOCAL=$work/www/big \
    "$build/variant/bench/readdata/bench_readdata" --benchmark_filter='BM_SequentialReadRemote' \
    --benchmark_format=json > bench.json
  python3 -c 'import json; print(json.load(open("bench.json"))["benchmarks"][0]["real_time"])'
}
https=$(read_ms "https://$host/big")
s3=$(read_ms "s3://bucket/big")
tiny=$(read_ms "s3://bucket/big" http_proxy=http://127.0.0.1:8888)
socks=$(read_ms "s3://bucket/big" http_proxy=socks5://127.0.0.1:1080)
mb() { echo "scale=1; $bytes / $1 / 1000" | bc -l; }
echo "object: $bytes bytes"
echo "https://        : $(mb "$https") MB/s"
echo "s3://           : $(mb "$s3") MB/s  (s3/https time $(echo "scale=3; $s3 / $https" | bc -l))"
echo "s3:// tinyproxy : $(mb "$tiny") MB/s  (proxy/direct time $(echo "scale=3; $tiny / $s3" | bc -l))"
echo "s3:// microsocks: $(mb "$socks") MB/s  (proxy/direct time $(echo "scale=3; $socks / $s3" | bc -l))"
