# Oracles and servers for the object-store tests, run by /usr/bin/python3.
#   check  <keys.json>                    reads JSON requests from stdin, prints "ok" or
#                                         "bad <why>" per line
#   store  <port> <cert> <key> <root> <keys.json> <regions.json> <log>
#                                         TLS object store: S3 hosts (*.amazonaws.com) are
#                                         checked by botocore's SigV4 signer, OSS hosts
#                                         (*.aliyuncs.com) by the published string to sign;
#                                         log lines: peer kind method host target range verdict
#   metadata <port> <keys.json> <expires-in-seconds> <log> [stall]
#                                         instance-metadata service: IMDSv2 and ECS RAM role
#   proxy407 <port>                       an HTTP proxy that refuses every CONNECT with 407
# keys.json maps an access key id to {"secret": ..., "token": ...}.
import base64, datetime, email.utils, hashlib, hmac, json, os, socket, ssl, sys, threading, time
import urllib.parse

SIGNED_EXACTLY = ['host', 'x-amz-content-sha256', 'x-amz-date']


def check_sigv4(method, host, path, query, headers, body, keys):
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
    lower = {k.lower(): v for k, v in headers.items()}
    auth = lower.get('authorization', '')
    if not auth.startswith('AWS4-HMAC-SHA256 '):
        return 'no SigV4 authorization'
    fields = dict(p.strip().split('=', 1) for p in auth[len('AWS4-HMAC-SHA256 '):].split(','))
    key_id, day, region, service, term = fields['Credential'].split('/')
    if key_id not in keys:
        return 'unknown key ' + key_id
    signed = fields['SignedHeaders'].split(';')
    want = SIGNED_EXACTLY + (['x-amz-security-token'] if keys[key_id].get('token') else [])
    if signed != sorted(want):
        return 'signed headers ' + fields['SignedHeaders']
    if keys[key_id].get('token') and lower.get('x-amz-security-token') != keys[key_id]['token']:
        return 'wrong session token'
    url = 'https://' + host + path + ('?' + query if query else '')
    request = AWSRequest(method=method, url=url, data=body,
                         headers={h: lower[h] for h in signed})
    request.context['timestamp'] = lower['x-amz-date']
    signer = S3SigV4Auth(Credentials(key_id, keys[key_id]['secret'], keys[key_id].get('token')),
                         service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != fields['Signature']:
        return 'SignatureDoesNotMatch'
    if lower['x-amz-content-sha256'] != hashlib.sha256(body).hexdigest():
        return 'payload hash'
    return None


def check_oss(method, host, path, query, headers, body, keys):
    lower = {k.lower(): v for k, v in headers.items()}
    auth = lower.get('authorization', '')
    if not auth.startswith('OSS '):
        return 'no OSS authorization'
    key_id, _, signature = auth[4:].partition(':')
    if key_id not in keys:
        return 'unknown key ' + key_id
    bucket = host.split('.')[0]
    # CanonicalizedOSSHeaders: x-oss- headers, lower-cased, sorted, "name:value\n".
    oss_headers = ''.join('%s:%s\n' % (k, lower[k]) for k in sorted(lower) if k.startswith('x-oss-'))
    resource = '/' + bucket + urllib.parse.unquote(path)
    if query:
        pairs = sorted(p.partition('=')[::2] for p in query.split('&'))
        resource += '?' + '&'.join('%s=%s' % kv for kv in pairs)
    to_sign = '\n'.join([method, lower.get('content-md5', ''), lower.get('content-type', ''),
                         lower.get('date', ''), oss_headers + resource])
    expected = base64.b64encode(hmac.new(keys[key_id]['secret'].encode(), to_sign.encode(),
                                         hashlib.sha1).digest()).decode()
    if expected != signature:
        return 'SignatureDoesNotMatch'
    token = keys[key_id].get('token')
    if token and lower.get('x-oss-security-token') != token:
        return 'wrong security token'
    try:
        when = email.utils.parsedate_to_datetime(lower['date']).timestamp()
    except Exception:
        return 'bad Date ' + lower.get('date', '')
    if abs(when - time.time()) > 900:
        return 'Date too far off'
    return None


def check_main(keys_path):
    keys = json.load(open(keys_path))
    for line in sys.stdin:
        r = json.loads(line)
        body = r.get('body', '').encode('latin-1')
        check = check_sigv4 if r['kind'] == 's3' else check_oss
        why = check(r['method'], r['host'], r['path'], r['query'], r['headers'], body, keys)
        print('ok' if why is None else 'bad ' + why, flush=True)


def read_request(f):
    line = f.readline()
    if not line:
        return None
    method, target, _ = line.decode('latin-1').split(' ', 2)
    headers = {}
    while True:
        x = f.readline()
        if x in (b'\r\n', b'\n', b''):
            break
        k, _, v = x.decode('latin-1').partition(':')
        headers[k.strip()] = v.strip()
    n = int(headers.get('Content-Length', headers.get('content-length', '0')))
    body = f.read(n) if n else b''
    return method, target, headers, body


def send(c, status, headers, body=b'', head=False):
    out = 'HTTP/1.1 %s\r\n' % status + ''.join('%s: %s\r\n' % h for h in headers) + '\r\n'
    c.sendall(out.encode() + (b'' if head else body))


def store_main(port, cert, key, root, keys_path, regions_path, log_path):
    import botocore.auth  # loaded before the port opens, not during the first request
    keys = json.load(open(keys_path))
    regions = json.load(open(regions_path))
    log = open(log_path, 'a', buffering=1)
    lock = threading.Lock()

    def handle(c):
        f = c.makefile('rb')
        peer = c.getpeername()[0]
        while True:
            r = read_request(f)
            if r is None:
                return
            method, target, headers, body = r
            lower = {k.lower(): v for k, v in headers.items()}
            host = lower.get('host', '')
            path, _, query = target.partition('?')
            bucket = host.split('.')[0]
            if host.endswith('.amazonaws.com'):
                kind = 's3'
                why = check_sigv4(method, host, path, query, headers, body, keys)
                region = host[len(bucket) + 4:-len('.amazonaws.com')]
                if why is None and region != regions.get(bucket, 'us-east-1'):
                    with lock:
                        log.write('%s %s %s %s %s - 301\n' % (peer, kind, method, host, target))
                    send(c, '301 Moved Permanently',
                         [('x-amz-bucket-region', regions.get(bucket, 'us-east-1')),
                          ('Content-Length', 0)])
                    continue
            elif host.endswith('.aliyuncs.com'):
                kind = 'oss'
                why = check_oss(method, host, path, query, headers, body, keys)
            else:
                kind, why = '?', 'unknown host ' + host
            with lock:
                log.write('%s %s %s %s %s %s %s\n' % (peer, kind, method, host, target,
                          lower.get('range', '-'), why or 'ok'))
            if why is not None:
                msg = ('<Error><Code>%s</Code></Error>' % why).encode()
                send(c, '403 Forbidden', [('Content-Length', len(msg))], msg, method == 'HEAD')
                continue
            file = os.path.join(root, bucket, urllib.parse.unquote(path).lstrip('/'))
            if not os.path.isfile(file):
                send(c, '404 Not Found', [('Content-Length', 0)])
                continue
            data = open(file, 'rb').read()
            lm = ('Last-Modified', email.utils.formatdate(os.path.getmtime(file), usegmt=True))
            if method == 'HEAD':
                send(c, '200 OK', [('Content-Length', len(data)), lm], head=True)
                continue
            rng = lower.get('range')
            if not rng:
                send(c, '200 OK', [('Content-Length', len(data)), lm], data)
                continue
            a, b = rng[6:].split('-')
            a, b = int(a), min(int(b), len(data) - 1)
            send(c, '206 Partial Content', [('Content-Length', b - a + 1), lm,
                 ('Content-Range', 'bytes %d-%d/%d' % (a, b, len(data)))], data[a:b + 1])

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    serve(port, lambda c: handle(ctx.wrap_socket(c, server_side=True)))


def metadata_main(port, keys_path, expires, log_path, stall=False):
    keys = json.load(open(keys_path))
    log = open(log_path, 'a', buffering=1)
    key_id = sorted(keys)[0]
    token = 'imds-session-token'

    def handle(c):
        f = c.makefile('rb')
        r = read_request(f)
        if r is None:
            return
        if stall:
            time.sleep(30)
            return
        method, target, headers, _ = r
        lower = {k.lower(): v for k, v in headers.items()}
        log.write('%s %s\n' % (method, target))
        expiry = datetime.datetime.utcfromtimestamp(time.time() + expires)
        creds = keys[key_id]
        if target == '/latest/api/token' and method == 'PUT':
            body = token
        elif target.startswith('/latest/meta-data/iam/'):
            if lower.get('x-aws-ec2-metadata-token') != token:
                send(c, '401 Unauthorized', [('Content-Length', 0), ('Connection', 'close')])
                return
            if target.endswith('/security-credentials/'):
                body = 'hx-role'
            else:
                body = json.dumps({'Code': 'Success', 'AccessKeyId': key_id,
                                   'SecretAccessKey': creds['secret'], 'Token': creds.get('token', ''),
                                   'Expiration': expiry.strftime('%Y-%m-%dT%H:%M:%SZ')})
        elif target == '/latest/meta-data/placement/availability-zone':
            body = 'eu-west-1b'
        elif target.startswith('/latest/meta-data/ram/security-credentials/'):
            if target.endswith('/security-credentials/'):
                body = 'hx-ram-role'
            else:
                body = json.dumps({'Code': 'Success', 'AccessKeyId': key_id,
                                   'AccessKeySecret': creds['secret'],
                                   'SecurityToken': creds.get('token', ''),
                                   'Expiration': expiry.strftime('%Y-%m-%dT%H:%M:%SZ')})
        elif target == '/latest/meta-data/region-id':
            body = 'cn-shanghai'
        else:
            send(c, '404 Not Found', [('Content-Length', 0), ('Connection', 'close')])
            return
        b = body.encode()
        send(c, '200 OK', [('Content-Length', len(b)), ('Connection', 'close')], b)

    serve(port, handle)


def proxy407_main(port):
    def handle(c):
        f = c.makefile('rb')
        while read_request(f) is not None:
            send(c, '407 Proxy Authentication Required',
                 [('Proxy-Authenticate', 'Basic realm="hx"'), ('Content-Length', 0)])
    serve(port, handle)


def serve(port, handle):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('0.0.0.0', port))
    s.listen(128)

    def run(c):
        try:
            handle(c)
        except Exception:
            pass
        finally:
            c.close()

    while True:
        c, _ = s.accept()
        threading.Thread(target=run, args=(c,), daemon=True).start()


if __name__ == '__main__':
    mode = sys.argv[1]
    if mode == 'check':
        check_main(sys.argv[2])
    elif mode == 'store':
        store_main(int(sys.argv[2]), *sys.argv[3:9])
    elif mode == 'proxy407':
        proxy407_main(int(sys.argv[2]))
    elif mode == 'metadata':
        metadata_main(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5],
                      len(sys.argv) > 6 and sys.argv[6] == 'stall')
