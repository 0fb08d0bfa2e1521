<?php
// A CardDAV server of the sync tests: one user, one SQLite file in the test's own
// folder, Basic or Digest login. Served by `php -S 127.0.0.1:PORT SabreServer.php`;
// the test gives the folder, the login kind and the user in the environment.

// The package predates PHP 8.2: its deprecation notices are no faults of a request.
error_reporting(E_ALL & ~E_DEPRECATED);
set_error_handler(function ($errno, $errstr, $errfile, $errline) {
    if ($errno & (E_DEPRECATED | E_USER_DEPRECATED))
        return true;
    throw new ErrorException($errstr, 0, $errno, $errfile, $errline);
});

require_once 'Sabre/autoload.php';

$folder = getenv('QUILLFEN_SABRE_FOLDER');
$user = getenv('QUILLFEN_SABRE_USER');
$password = getenv('QUILLFEN_SABRE_PASSWORD');
$digest = getenv('QUILLFEN_SABRE_AUTH') === 'digest';
$realm = 'SabreDAV';

$pdo = new PDO('sqlite:' . $folder . '/sabre.sqlite');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
// The package's own tables, made at the first request; php -S serves one at a time.
$pdo->exec('CREATE TABLE IF NOT EXISTS addressbooks (id integer primary key asc, principaluri text,'
         . ' displayname text, uri text, description text, ctag integer)');
$pdo->exec('CREATE TABLE IF NOT EXISTS cards (id integer primary key asc, addressbookid integer,'
         . ' carddata blob, uri text, lastmodified integer)');
$pdo->exec('CREATE TABLE IF NOT EXISTS principals (id INTEGER PRIMARY KEY ASC, uri TEXT, email TEXT,'
         . ' displayname TEXT, vcardurl TEXT, UNIQUE(uri))');
$pdo->exec('CREATE TABLE IF NOT EXISTS groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER,'
         . ' member_id INTEGER, UNIQUE(principal_id, member_id))');
$pdo->exec('CREATE TABLE IF NOT EXISTS users (id integer primary key asc, username TEXT, digesta1 TEXT, UNIQUE(username))');
$pdo->prepare('INSERT OR IGNORE INTO principals (uri, email, displayname) VALUES (?, ?, ?)')
    ->execute(['principals/' . $user, $user . '@example.org', $user]);
$pdo->prepare('INSERT OR IGNORE INTO users (username, digesta1) VALUES (?, ?)')
    ->execute([$user, md5($user . ':' . $realm . ':' . $password)]);

class TestBasicAuth extends Sabre\DAV\Auth\Backend\AbstractBasic {
    private $user;
    private $password;
    public function __construct($user, $password) {
        $this->user = $user;
        $this->password = $password;
    }
    protected function validateUserPass($username, $password) {
        return $username === $this->user && $password === $this->password;
    }
}

$authBackend = $digest ? new Sabre\DAV\Auth\Backend\PDO($pdo) : new TestBasicAuth($user, $password);
$principalBackend = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$carddavBackend = new Sabre\CardDAV\Backend\PDO($pdo);

$server = new Sabre\DAV\Server([
    new Sabre\DAVACL\PrincipalCollection($principalBackend),
    new Sabre\CardDAV\AddressBookRoot($principalBackend, $carddavBackend),
]);
$server->setBaseUri('/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin($authBackend, $realm));
$server->addPlugin(new Sabre\CardDAV\Plugin());
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->exec();
