#!/usr/bin/env bash
# Reading over loopback HTTPS: a 1 GB object through HTTPFile against curl on the same
# nginx and against the local file, then the driver's ReadWriter on a remote BAM against
# the local one. Usage: https_read.sh <build dir> [size, default 1G]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
size=${2:-1G}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../../../tests/data/sim
work=$(mktemp -d)
trap 'kill $(cat "$work/pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir www logs
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=BenchCA 2>/dev/null
openssl req $key -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > srv.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext \
  -out srv.pem 2>/dev/null
head -c "$size" /dev/urandom > www/big
cp "$data"/SIM001.bam "$data"/SIM001.bam.bai www/
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > nginx.conf <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/logs/error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; keepalive_requests 100000;
  client_body_temp_path $work/b; proxy_temp_path $work/p; fastcgi_temp_path $work/f;
  uwsgi_temp_path $work/u; scgi_temp_path $work/s;
  server { listen 127.0.0.1:$port ssl; ssl_certificate $work/srv.pem;
           ssl_certificate_key $work/srv.key; root $work/www; } }
CONF
nginx -p "$work" -c "$work/nginx.conf" & echo $! > pid
for _ in $(seq 100); do curl -s --cacert ca.pem -o /dev/null "https://127.0.0.1:$port/SIM001.bam.bai" && break; sleep 0.1; done
url=https://127.0.0.1:$port
export SSL_CERT_FILE=$work/ca.pem

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
best() { local b=999999 t; for _ in 1 2 3; do t=$(seconds "$@"); b=$(echo "if ($t < $b) $t else $b" | bc -l); done; echo "$b"; }

bytes=$(stat -c %s www/big)
curl_s=$(best curl -s --cacert ca.pem -o /dev/null "$url/big")
HX_BENCH_URL=$url/big HX_BENCH_LOCAL=$work/www/big "$build/variant/bench/readdata/bench_readdata" \
  --benchmark_filter='BM_SequentialRead' --benchmark_format=json > bench.json
read -r remote_ms local_ms < <(python3 -c '
import json; b = {x["name"].split("/")[0]: x["real_time"] for x in json.load(open("bench.json"))["benchmarks"]}
print(b["BM_SequentialReadRemote"], b["BM_SequentialReadLocal"])')
mb() { echo "scale=1; $bytes / $1 / 1000000" | bc -l; }
echo "object: $bytes bytes"
echo "curl -s -o /dev/null     : $(mb "$curl_s") MB/s"
echo "HTTPFile (https)         : $(mb "$(echo "$remote_ms / 1000" | bc -l)") MB/s"
echo "local file (IOHandle)    : $(mb "$(echo "$local_ms / 1000" | bc -l)") MB/s"
echo "HTTPFile / curl          : $(echo "scale=3; $curl_s * 1000 / $remote_ms" | bc -l)"

driver=$build/variant/src/driver/driver
ref=$data/ref.fa
dl=$(best "$driver" -t 8 -r "$ref" -i "$data/SIM001.bam" --algo ReadWriter local.bam)
dr=$(best "$driver" -t 8 -r "$ref" -i "$url/SIM001.bam" --algo ReadWriter remote.bam)
echo "driver -t 8 ReadWriter local : ${dl} s"
echo "driver -t 8 ReadWriter remote: ${dr} s (remote/local $(echo "scale=2; $dr / $dl" | bc -l))"
