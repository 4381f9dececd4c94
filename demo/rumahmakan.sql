-- A small restaurant, for trying the tool out: menu, tables, customers, staff,
-- orders and their lines, and a daily-sales view. A mix of InnoDB, MyISAM and
-- Aria tables. load-demo damages detail_pesanan's index after loading this.

CREATE DATABASE IF NOT EXISTS rumahmakan CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE rumahmakan;

CREATE TABLE kategori_menu (
  id INT PRIMARY KEY,
  nama VARCHAR(40) NOT NULL
) ENGINE=InnoDB;

INSERT INTO kategori_menu VALUES
  (1, 'Makanan Utama'), (2, 'Sayuran'), (3, 'Sup'), (4, 'Minuman'), (5, 'Pencuci Mulut'), (6, 'Camilan');

CREATE TABLE menu (
  id INT PRIMARY KEY,
  kategori_id INT NOT NULL,
  nama VARCHAR(60) NOT NULL,
  harga INT NOT NULL,
  KEY (kategori_id)
) ENGINE=InnoDB;

INSERT INTO menu VALUES
  (1, 1, 'Nasi Goreng', 25000), (2, 1, 'Mie Goreng', 23000), (3, 1, 'Ayam Bakar', 35000),
  (4, 1, 'Ayam Goreng', 32000), (5, 1, 'Ikan Bakar', 45000), (6, 1, 'Rendang', 40000),
  (7, 1, 'Sate Ayam', 30000), (8, 1, 'Sate Kambing', 42000), (9, 1, 'Nasi Uduk', 20000),
  (10, 1, 'Nasi Kuning', 22000), (11, 2, 'Gado-gado', 20000), (12, 2, 'Capcay', 24000),
  (13, 2, 'Tumis Kangkung', 15000), (14, 2, 'Sayur Asem', 14000), (15, 2, 'Karedok', 18000),
  (16, 3, 'Soto Ayam', 22000), (17, 3, 'Sop Buntut', 55000), (18, 3, 'Rawon', 33000),
  (19, 3, 'Sop Iga', 48000), (20, 3, 'Bakso', 20000), (21, 4, 'Es Teh Manis', 6000),
  (22, 4, 'Es Jeruk', 9000), (23, 4, 'Kopi Tubruk', 10000), (24, 4, 'Jus Alpukat', 15000),
  (25, 4, 'Es Kelapa Muda', 14000), (26, 4, 'Air Mineral', 5000), (27, 5, 'Es Campur', 17000),
  (28, 5, 'Es Cendol', 13000), (29, 5, 'Klepon', 10000), (30, 5, 'Pisang Goreng', 12000),
  (31, 6, 'Tahu Isi', 8000), (32, 6, 'Tempe Mendoan', 8000), (33, 6, 'Kerupuk', 4000),
  (34, 6, 'Lumpia', 10000), (35, 6, 'Risoles', 9000), (36, 1, 'Nasi Campur', 28000);

CREATE TABLE meja (
  id INT PRIMARY KEY,
  nomor VARCHAR(5) NOT NULL,
  kursi TINYINT NOT NULL
) ENGINE=Aria;

INSERT INTO meja SELECT seq, CONCAT('M', LPAD(seq, 2, '0')), 2 + 2 * (seq % 3) FROM seq_1_to_15;

CREATE TABLE pelanggan (
  id INT PRIMARY KEY,
  nama VARCHAR(60) NOT NULL,
  telepon VARCHAR(20) NOT NULL,
  KEY (nama)
) ENGINE=MyISAM;

INSERT INTO pelanggan
SELECT seq,
       CONCAT(ELT(1 + seq % 10, 'Budi', 'Siti', 'Agus', 'Dewi', 'Rudi', 'Ani', 'Joko', 'Rina', 'Eko', 'Wati'),
              ' ', ELT(1 + (seq DIV 10) % 6, 'Santoso', 'Wijaya', 'Lestari', 'Saputra', 'Hidayat', 'Kusuma')),
       CONCAT('0812', LPAD(seq * 7919 % 10000000, 7, '0'))
FROM seq_1_to_60;

CREATE TABLE pegawai (
  id INT PRIMARY KEY,
  nama VARCHAR(60) NOT NULL,
  jabatan VARCHAR(30) NOT NULL
) ENGINE=Aria;

INSERT INTO pegawai VALUES
  (1, 'Hendra', 'Manajer'), (2, 'Sari', 'Kasir'), (3, 'Bambang', 'Koki'), (4, 'Yanti', 'Koki'),
  (5, 'Dodi', 'Pelayan'), (6, 'Lina', 'Pelayan'), (7, 'Tono', 'Pelayan'), (8, 'Maya', 'Kasir'),
  (9, 'Arif', 'Pencuci Piring'), (10, 'Nur', 'Pelayan');

CREATE TABLE pesanan (
  id INT PRIMARY KEY,
  tanggal DATE NOT NULL,
  meja_id INT NOT NULL,
  pelanggan_id INT NOT NULL,
  pegawai_id INT NOT NULL,
  KEY (tanggal)
) ENGINE=InnoDB;

INSERT INTO pesanan
SELECT seq, '2026-11-01' + INTERVAL (seq DIV 6) DAY, 1 + seq % 15, 1 + seq * 13 % 60, 5 + seq % 3
FROM seq_1_to_80;

CREATE TABLE detail_pesanan (
  id INT PRIMARY KEY,
  pesanan_id INT NOT NULL,
  menu_id INT NOT NULL,
  jumlah TINYINT NOT NULL,
  KEY (pesanan_id),
  KEY (menu_id)
) ENGINE=MyISAM;

INSERT INTO detail_pesanan
SELECT seq, 1 + (seq - 1) DIV 3, 1 + seq * 7 % 36, 1 + seq % 3
FROM seq_1_to_240;

CREATE VIEW penjualan_harian AS
SELECT p.tanggal, COUNT(DISTINCT p.id) AS pesanan, SUM(d.jumlah * m.harga) AS total
FROM pesanan p
JOIN detail_pesanan d ON d.pesanan_id = p.id
JOIN menu m ON m.id = d.menu_id
GROUP BY p.tanggal;
