select 'a;b', [x;y], "q" /* ; */ -- ;
from t; exec sp_x @a = N'it''s'; begin tran; commit